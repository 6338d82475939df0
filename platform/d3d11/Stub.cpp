// First cut: every entry point exists so that the stand-in's users can build; the real
// implementation follows.
#include <comdef.h>
#include <d3d11_1.h>
#include <d3d11_standin.h>
#include <wrl/client.h>

extern "C" {
// The out pointer is set to null although the call fails, so a caller that tests the pointer
// instead of the result sees no factory.
HRESULT WINAPI CreateDXGIFactory1(REFIID, void** ppFactory) {
  if (ppFactory)
    *ppFactory = nullptr;
  return E_NOTIMPL;
}
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory) { return CreateDXGIFactory1(riid, ppFactory); }
// Fails without writing to the output parameters, so the caller's variables keep the values they
// had.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                 ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) {
  return E_NOTIMPL;
}
// COM treats a null BSTR as an empty string, which agrees with the length of 0 from SysStringLen
// and leaves SysFreeString nothing to do.
BSTR SysAllocString(const OLECHAR*) { return nullptr; }
BSTR SysAllocStringLen(const OLECHAR*, UINT) { return nullptr; }
void SysFreeString(BSTR) {}
UINT SysStringLen(BSTR) { return 0; }
UINT D3D11StandinGetAdapterCount(void) { return 1; }
HRESULT D3D11StandinSetAdapterCount(UINT) { return E_NOTIMPL; }
HRESULT D3D11StandinGetAdapterLuid(UINT, LUID*) { return E_NOTIMPL; }
UINT64 D3D11StandinGetContextOverlapCount(void) { return 0; }
void D3D11StandinResetContextOverlapCount(void) {}
void D3D11StandinSetContextDwell(UINT) {}
HRESULT D3D11StandinGetSubresourceLayout(ID3D11Resource*, UINT, D3D11_STANDIN_SUBRESOURCE_LAYOUT*) { return E_NOTIMPL; }
BOOL D3D11StandinIsSameTexture(ID3D11Resource*, ID3D11Resource*) { return FALSE; }
}
namespace _com_util {
BSTR ConvertStringToBSTR(const char*) { return nullptr; }
char* ConvertBSTRToString(BSTR) { return nullptr; }
}  // namespace _com_util

// Compile-time checks that the headers work together as client code uses them.
namespace {
// Only has to compile: it makes the compiler resolve IID_PPV_ARGS, ComPtr::As and the _com_error
// conversions against the headers. maybe_unused keeps the uncalled function from raising a
// warning.
[[maybe_unused]] void HeaderUse(ID3D11Device* device) {
  Microsoft::WRL::ComPtr<ID3D11Device1> device1;
  device->QueryInterface(IID_PPV_ARGS(&device1));
  Microsoft::WRL::ComPtr<ID3D11DeviceContext1> ctx;
  device1->GetImmediateContext1(&ctx);
  Microsoft::WRL::ComPtr<ID3D11Resource> res;
  device1->OpenSharedResource(nullptr, __uuidof(ID3D11Resource), reinterpret_cast<void**>(res.GetAddressOf()));
  Microsoft::WRL::ComPtr<IDXGIKeyedMutex> km;
  res.As(&km);
  // ReleaseAndGetAddressOf first drops the reference that As may have stored; plain GetAddressOf
  // would let the query overwrite it and leak.
  res->QueryInterface(IID_PPV_ARGS(km.ReleaseAndGetAddressOf()));
  try {
    _com_raise_error(E_FAIL);
  } catch (const _com_error& e) {
    (void)(const char*)e.Description();
    (void)e.Error();
  }
}
}  // namespace
