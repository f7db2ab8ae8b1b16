#pragma once
// Writes meshes in the serialised ("cooked") mesh format of
// docs/cooked_mesh.md, and a bounded in-memory NxStream to read them back.
// Test and benchmark helper over the content tools' writer.
//
//   std::vector<std::uint8_t> bytes = physx_test::cook_triangle_mesh(points, indices);
//   physx_test::MemoryStream stream(bytes); NxTriangleMesh* m = sdk->createTriangleMesh(stream);

#include <cstdint>
#include <cstring>
#include <vector>

#include "content/cooked_mesh_writer.h"
#include "physx/nx_physics_sdk.h"

namespace physx_test {

inline std::uint32_t fnv1a(const std::uint8_t* p, size_t n, std::uint32_t h = 2166136261u) {
    return torven::content::cooked_mesh_check(p, n, h);
}

// kind 1: triangle mesh (indices, three per triangle); kind 2: convex mesh
// (points only). The content tools' writer, from points.
inline std::vector<std::uint8_t> cook_mesh(std::uint32_t kind, const std::vector<NxVec3>& points,
                                           const std::vector<std::uint32_t>& indices) {
    std::vector<float> xyz;
    for (const NxVec3& p : points)
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
    return torven::content::write_cooked_mesh(kind, xyz, indices);
}

inline std::vector<std::uint8_t> cook_triangle_mesh(const std::vector<NxVec3>& points,
                                                    const std::vector<std::uint32_t>& indices) {
    return cook_mesh(1, points, indices);
}

inline std::vector<std::uint8_t> cook_convex_mesh(const std::vector<NxVec3>& points) { return cook_mesh(2, points, {}); }

// Reads from a byte block; past its end every read gives zeros.
class MemoryStream final : public NxStream {
public:
    explicit MemoryStream(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    NxU8 readByte() const override { return read<NxU8>(); }
    NxU16 readWord() const override { return read<NxU16>(); }
    NxU32 readDword() const override { return read<NxU32>(); }
    NxF32 readFloat() const override { return read<NxF32>(); }
    NxF64 readDouble() const override { return read<NxF64>(); }
    void readBuffer(void* buffer, NxU32 size) const override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (NxU32 i = 0; i < size; ++i)
            out[i] = cursor_ < bytes_.size() ? bytes_[cursor_++] : 0;
    }
    NxStream& storeByte(NxU8) override { return *this; }
    NxStream& storeWord(NxU16) override { return *this; }
    NxStream& storeDword(NxU32) override { return *this; }
    NxStream& storeFloat(NxF32) override { return *this; }
    NxStream& storeDouble(NxF64) override { return *this; }
    NxStream& storeBuffer(const void*, NxU32) override { return *this; }

private:
    template <typename T>
    T read() const {
        T v;
        readBuffer(&v, sizeof(T));
        return v;
    }
    const std::vector<std::uint8_t>& bytes_;
    mutable size_t cursor_ = 0;
};

// A flat square floor of two triangles at height z, normal up.
inline std::vector<std::uint8_t> cook_floor(float half_size, float z = 0) {
    std::vector<NxVec3> p = {{-half_size, -half_size, z}, {half_size, -half_size, z}, {half_size, half_size, z},
                             {-half_size, half_size, z}};
    return cook_triangle_mesh(p, {0, 1, 2, 0, 2, 3});
}

} // namespace physx_test
