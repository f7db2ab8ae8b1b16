#pragma once
// ID3D11CommandList: the commands a deferred context recorded, each a call on
// the immediate context holding references to the objects it names, and the
// memory that the recording's maps and updates wrote into.
//
// Built on the recording thread by FinishCommandList; replayed on the render
// thread by ExecuteCommandList; released on any thread.
//
//   ID3D11CommandList* list; deferred->FinishCommandList(FALSE, &list);
//   immediate->ExecuteCommandList(list, FALSE); list->Release();

#include <functional>
#include <memory>
#include <vector>

#include "d3d11/device_child.h"

namespace d3d11_gl {

class ImmediateContext;

using Command = std::function<void(ImmediateContext&)>;
using MemoryBlock = std::unique_ptr<unsigned char[]>;

class CommandList final : public DeviceChild<ID3D11CommandList> {
public:
    CommandList(Device* device, std::vector<Command>&& commands, std::vector<MemoryBlock>&& memory)
        : DeviceChild(device), commands_(std::move(commands)), memory_(std::move(memory)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_ID3D11DeviceChild});
    }

    void replay(ImmediateContext& context) const {
        for (const Command& c : commands_)
            c(context);
    }
    std::size_t size() const { return commands_.size(); }

private:
    ~CommandList() override = default;

    std::vector<Command> commands_;
    std::vector<MemoryBlock> memory_;
};

}  // namespace d3d11_gl
