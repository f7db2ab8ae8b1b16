#pragma once
// Base of every object a Device makes: reference counting, the hold on the
// device and GetDevice. `serial` names the object for caches keyed by
// identity (addresses can be reused, serials are not).
//
// Any thread.
//
//   class Buffer final : public DeviceChild<ID3D11Buffer> { ... };

#include "d3d11/com_object.h"
#include "d3d11/device.h"

namespace d3d11_gl {

template <class Interface>
class DeviceChild : public ComObject<Interface> {
public:
    void GetDevice(ID3D11Device** device) override {
        if (!device)
            return;
        device_->AddRef();
        *device = device_;
    }
    Device* device() const { return device_; }
    std::uint64_t serial() const { return serial_; }

protected:
    explicit DeviceChild(Device* device) : device_(device), serial_(device->next_serial()) { device_->retain(); }
    ~DeviceChild() override { device_->release_hold(); }

private:
    Device* device_;
    std::uint64_t serial_;
};

}  // namespace d3d11_gl
