/*
 * Sits between a test and a real device context. Each method written with the forwarding macro,
 * and Map, first raises a tally under its own name and then hands the same arguments to the
 * wrapped context, so the work still reaches the device. A test reads the tally through count()
 * and empties it with forget() between phases. QueryInterface, GetDevice and FinishCommandList go
 * through uncounted, while AddRef and Release stop here.
 */
#pragma once
// A device context that passes every call on to another one and counts the
// calls by name, so tests can see which state an executor actually sets.
//
//   CountingContext counting(device->immediate());
//   executor.set_context(&counting); ...; EXPECT_EQ(counting.count("RSSetState"), 1);

#include <map>
#include <string>

#include "d3d11/d3d11.h"

namespace torven::test {

class CountingContext final : public ID3D11DeviceContext {
public:
    explicit CountingContext(ID3D11DeviceContext* inner) : inner_(inner) {}
    // Uses find rather than operator[], which would not compile in a const method and would add an
    // entry for each name asked about. A name with no calls yet, or one misspelt, reads as 0.
    int count(const std::string& name) const {
        auto found = calls_.find(name);
        return found == calls_.end() ? 0 : found->second;
    }
    // Drops the tallies but leaves the wrapped context's state alone, so what was bound before
    // stays bound.
    void forget() { calls_.clear(); }

    // The wrapped context answers the query, so calls made through the pointer it returns do not
    // show up in the tally.
    HRESULT QueryInterface(REFIID riid, void** object) override { return inner_->QueryInterface(riid, object); }
    // The constant results keep lifetime out of COM's hands: the wrapper can live on the stack,
    // and a caller's Release neither deletes it nor drops a reference on the wrapped context.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void GetDevice(ID3D11Device** device) override { inner_->GetDevice(device); }

// The parameter and argument lists arrive in their own parentheses, so their commas do not split
// the macro's arguments. The stage macro below pastes its prefix before passing the name on, so
// each stage gets its own key, such as "VSSetShader". The generated override returns void, which
// is why Map is written out by hand.
#define VANTOR_FORWARD(name, params, args) \
    void name params override {            \
        ++calls_[#name]; \
        inner_->name args;                 \
    }
    VANTOR_FORWARD(IASetInputLayout, (ID3D11InputLayout * a), (a))
    VANTOR_FORWARD(IASetVertexBuffers, (UINT a, UINT b, ID3D11Buffer* const* c, const UINT* d, const UINT* e),
                   (a, b, c, d, e))
    VANTOR_FORWARD(IASetIndexBuffer, (ID3D11Buffer * a, DXGI_FORMAT b, UINT c), (a, b, c))
    VANTOR_FORWARD(IASetPrimitiveTopology, (D3D11_PRIMITIVE_TOPOLOGY a), (a))
#define VANTOR_STAGE(S, Shader)                                                                            \
    VANTOR_FORWARD(S##SetShader, (Shader * a, ID3D11ClassInstance* const* b, UINT c), (a, b, c))            \
    VANTOR_FORWARD(S##SetConstantBuffers, (UINT a, UINT b, ID3D11Buffer* const* c), (a, b, c))              \
    VANTOR_FORWARD(S##SetShaderResources, (UINT a, UINT b, ID3D11ShaderResourceView* const* c), (a, b, c)) \
    VANTOR_FORWARD(S##SetSamplers, (UINT a, UINT b, ID3D11SamplerState* const* c), (a, b, c))
    VANTOR_STAGE(VS, ID3D11VertexShader)
    VANTOR_STAGE(HS, ID3D11HullShader)
    VANTOR_STAGE(DS, ID3D11DomainShader)
    VANTOR_STAGE(GS, ID3D11GeometryShader)
    VANTOR_STAGE(PS, ID3D11PixelShader)
    VANTOR_STAGE(CS, ID3D11ComputeShader)
#undef VANTOR_STAGE
    VANTOR_FORWARD(CSSetUnorderedAccessViews,
                   (UINT a, UINT b, ID3D11UnorderedAccessView* const* c, const UINT* d), (a, b, c, d))
    VANTOR_FORWARD(RSSetState, (ID3D11RasterizerState * a), (a))
    VANTOR_FORWARD(RSSetViewports, (UINT a, const D3D11_VIEWPORT* b), (a, b))
    VANTOR_FORWARD(RSSetScissorRects, (UINT a, const D3D11_RECT* b), (a, b))
    VANTOR_FORWARD(OMSetRenderTargets, (UINT a, ID3D11RenderTargetView* const* b, ID3D11DepthStencilView* c),
                   (a, b, c))
    VANTOR_FORWARD(OMSetDepthStencilState, (ID3D11DepthStencilState * a, UINT b), (a, b))
    VANTOR_FORWARD(OMSetBlendState, (ID3D11BlendState * a, const FLOAT b[4], UINT c), (a, b, c))
    VANTOR_FORWARD(ClearRenderTargetView, (ID3D11RenderTargetView * a, const FLOAT b[4]), (a, b))
    VANTOR_FORWARD(ClearDepthStencilView, (ID3D11DepthStencilView * a, UINT b, FLOAT c, UINT8 d), (a, b, c, d))
    VANTOR_FORWARD(ClearDepthStencilRects,
                   (ID3D11DepthStencilView * a, UINT b, FLOAT c, UINT8 d, const D3D11_RECT* e, UINT f),
                   (a, b, c, d, e, f))
    VANTOR_FORWARD(Draw, (UINT a, UINT b), (a, b))
    VANTOR_FORWARD(DrawIndexed, (UINT a, UINT b, INT c), (a, b, c))
    VANTOR_FORWARD(DrawInstanced, (UINT a, UINT b, UINT c, UINT d), (a, b, c, d))
    VANTOR_FORWARD(DrawIndexedInstanced, (UINT a, UINT b, UINT c, INT d, UINT e), (a, b, c, d, e))
    VANTOR_FORWARD(Dispatch, (UINT a, UINT b, UINT c), (a, b, c))
    VANTOR_FORWARD(Unmap, (ID3D11Resource * a, UINT b), (a, b))
    VANTOR_FORWARD(UpdateSubresource, (ID3D11Resource * a, UINT b, const D3D11_BOX* c, const void* d, UINT e, UINT f),
                   (a, b, c, d, e, f))
    VANTOR_FORWARD(CopySubresourceRegion,
                   (ID3D11Resource * a, UINT b, UINT c, UINT d, UINT e, ID3D11Resource* f, UINT g, const D3D11_BOX* h),
                   (a, b, c, d, e, f, g, h))
    VANTOR_FORWARD(CopyResource, (ID3D11Resource * a, ID3D11Resource* b), (a, b))
    VANTOR_FORWARD(ClearState, (), ())
    VANTOR_FORWARD(Flush, (), ())
    VANTOR_FORWARD(ExecuteCommandList, (ID3D11CommandList * a, BOOL b), (a, b))
#undef VANTOR_FORWARD
    HRESULT Map(ID3D11Resource* a, UINT b, D3D11_MAP c, UINT d, D3D11_MAPPED_SUBRESOURCE* e) override {
        // Counted before the call, so a Map that fails is counted too.
        ++calls_["Map"];
        return inner_->Map(a, b, c, d, e);
    }
    HRESULT FinishCommandList(BOOL a, ID3D11CommandList** b) override { return inner_->FinishCommandList(a, b); }

private:
    // Borrowed: the constructor takes no reference, so the wrapped context must outlive the calls
    // made here.
    ID3D11DeviceContext* inner_;
    // operator[] starts a new entry at 0, so a first call leaves 1.
    std::map<std::string, int> calls_;
};

}  // namespace torven::test
