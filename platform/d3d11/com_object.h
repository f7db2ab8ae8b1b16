#pragma once
// Reference counting for the stand-in's objects: Ref<T>, an owning interface
// pointer, and ComObject<I>, the base that counts references and ends the
// object on the last Release.
//
// Counts are atomic: references may be taken and dropped on any thread.
//
//   Ref<Buffer> b = Ref<Buffer>::adopt(new Buffer(...));
//   *out = b.detach();  // hands the reference to the caller

#include <atomic>
#include <initializer_list>
#include <utility>

#include "d3d11/com.h"

namespace d3d11_gl {

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) {  // takes a new reference
        if (p_)
            p_->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U>
    Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
    ~Ref() { reset(); }
    Ref& operator=(const Ref& o) {
        Ref(o).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref(std::move(o)).swap(*this);
        return *this;
    }
    // Wraps a pointer whose reference the caller hands over.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    void reset() {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const Ref& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

template <class Interface>
class ComObject : public Interface {
public:
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG ref_count() const { return refs_.load(std::memory_order_acquire); }
    virtual ~ComObject() = default;

protected:
    ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// The common QueryInterface: answers IUnknown and the ids listed with `self`.
inline HRESULT answer_query(IUnknown* self, REFIID riid, void** out, std::initializer_list<const IID*> ids) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    bool known = riid == IID_IUnknown;
    for (const IID* id : ids)
        known = known || riid == *id;
    if (!known)
        return E_NOINTERFACE;
    self->AddRef();
    *out = self;
    return S_OK;
}

}  // namespace d3d11_gl
