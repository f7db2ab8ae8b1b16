#pragma once
// Interfaces the application implements for the physics SDK: memory, error
// output and the byte streams that serialised meshes are read from.
// The SDK calls the allocator from the thread that calls the SDK (all stepping
// is synchronous here); the output stream likewise.
//
//   class MyAllocator : public NxUserAllocator { ... };
//   NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, &output, desc, nullptr);

#include <cstddef>

#include "physx/nx_math.h"

enum NxMemoryType { NX_MEMORY_PERSISTENT, NX_MEMORY_TEMP };

enum NxErrorCode {
    NXE_NO_ERROR = 0,
    NXE_INVALID_PARAMETER = 1,
    NXE_INVALID_OPERATION = 2,
    NXE_OUT_OF_MEMORY = 3,
    NXE_INTERNAL_ERROR = 4,
    NXE_ASSERTION = 5,
    NXE_DB_INFO = 205,
    NXE_DB_WARNING = 206,
    NXE_DB_PRINT = 208,
};

enum NxAssertResponse { NX_AR_CONTINUE, NX_AR_IGNORE, NX_AR_BREAKPOINT };

// Memory for everything the SDK creates. Blocks need no alignment beyond what
// the SDK asks of malloc; the SDK aligns internally where it must.
class NxUserAllocator {
public:
    virtual void* mallocDEBUG(size_t size, const char* fileName, int line, const char* className, NxMemoryType type) {
        return mallocDEBUG(size, fileName, line);
    }
    virtual void* mallocDEBUG(size_t size, const char* fileName, int line) = 0;
    virtual void* malloc(size_t size, NxMemoryType type) { return malloc(size); }
    virtual void* malloc(size_t size) = 0;
    virtual void* realloc(void* memory, size_t size) = 0;
    virtual void free(void* memory) = 0;
    virtual void checkDEBUG() {}
    virtual ~NxUserAllocator() = default;
};

// Errors and warnings of the SDK. Invalid descriptions are reported here with
// NXE_INVALID_PARAMETER before the creating call returns null.
class NxUserOutputStream {
public:
    virtual void reportError(NxErrorCode code, const char* message, const char* file, int line) = 0;
    virtual NxAssertResponse reportAssertViolation(const char* message, const char* file, int line) = 0;
    virtual void print(const char* message) = 0;
    virtual ~NxUserOutputStream() = default;
};

// A byte stream. Mesh creation reads serialised meshes through the read calls
// only. The interface has no end-of-stream signal, so a stream must stay in
// bounds by itself (return zeros past its end): the mesh reader validates
// what it reads and refuses a short or damaged stream.
class NxStream {
public:
    virtual ~NxStream() = default;
    virtual NxU8 readByte() const = 0;
    virtual NxU16 readWord() const = 0;
    virtual NxU32 readDword() const = 0;
    virtual NxF32 readFloat() const = 0;
    virtual NxF64 readDouble() const = 0;
    virtual void readBuffer(void* buffer, NxU32 size) const = 0;
    virtual NxStream& storeByte(NxU8 b) = 0;
    virtual NxStream& storeWord(NxU16 w) = 0;
    virtual NxStream& storeDword(NxU32 d) = 0;
    virtual NxStream& storeFloat(NxF32 f) = 0;
    virtual NxStream& storeDouble(NxF64 f) = 0;
    virtual NxStream& storeBuffer(const void* buffer, NxU32 size) = 0;
};
