// NT handles of shared textures: which textures have them, which call opens which kind of
// handle, the access and the name they are made with, and who keeps the texture alive.
#include <dxgi1_2.h>

#include <string>

#include "StandinTest.h"

namespace d3d11test {
namespace {

constexpr DWORD kReadWrite = DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE;

D3D11_TEXTURE2D_DESC SharedDesc(UINT misc)
{
    return TextureDesc(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, misc);
}

HRESULT CreateHandle(ID3D11Texture2D* texture, DWORD access, LPCWSTR name, HANDLE* handle)
{
    ComPtr<IDXGIResource1> resource;
    const HRESULT hr = texture->QueryInterface(IID_PPV_ARGS(&resource));
    return FAILED(hr) ? hr : resource->CreateSharedHandle(nullptr, access, name, handle);
}

class D3D11NtHandleTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
        host = MakeDevice(0);
        player = MakeDevice(0);
        other = MakeDevice(1);
        ASSERT_TRUE(host && player && other);
        ASSERT_EQ(player.device.As(&player1), S_OK);
        ASSERT_EQ(other.device.As(&other1), S_OK);
    }
    // A texture with an NT handle of `access` (keyed mutex unless told otherwise); the test
    // closes the handle.
    ComPtr<ID3D11Texture2D> NtTexture(DWORD access, HANDLE* handle, LPCWSTR name = nullptr,
        UINT sharing = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)
    {
        ComPtr<ID3D11Texture2D> texture
            = MakeTexture(host.device.Get(), SharedDesc(sharing | D3D11_RESOURCE_MISC_SHARED_NTHANDLE));
        EXPECT_TRUE(texture);
        if (texture) {
            EXPECT_EQ(CreateHandle(texture.Get(), access, name, handle), S_OK);
        }
        return texture;
    }
    HRESULT Open1(ID3D11Device1* device, HANDLE handle, ComPtr<ID3D11Texture2D>& texture)
    {
        return device->OpenSharedResource1(handle, IID_PPV_ARGS(texture.ReleaseAndGetAddressOf()));
    }

    TestDevice host, player, other;
    ComPtr<ID3D11Device1> player1, other1;
};

// MISC_SHARED_NTHANDLE goes with MISC_SHARED or MISC_SHARED_KEYEDMUTEX; only such textures make
// NT handles, and they have no legacy one.
TEST_F(D3D11NtHandleTest, OnlyTexturesMadeForNtHandlesHaveThem)
{
    struct Case {
        const char* name;
        UINT misc;
        HRESULT created, ntHandle, legacyHandle;
    };
    const Case cases[] = {
        { "keyed mutex, NT", D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE, S_OK, S_OK,
            DXGI_ERROR_INVALID_CALL },
        { "shared, NT", D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE, S_OK, S_OK, DXGI_ERROR_INVALID_CALL },
        { "NT alone", D3D11_RESOURCE_MISC_SHARED_NTHANDLE, E_INVALIDARG, S_OK, S_OK },
        { "keyed mutex, legacy", D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, S_OK, DXGI_ERROR_INVALID_CALL, S_OK },
        { "not shared", 0, S_OK, DXGI_ERROR_INVALID_CALL, DXGI_ERROR_INVALID_CALL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D3D11_TEXTURE2D_DESC desc = SharedDesc(c.misc);
        ComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(host.device->CreateTexture2D(&desc, nullptr, &texture), c.created);
        if (FAILED(c.created))
            continue;
        HANDLE nt = nullptr;
        EXPECT_EQ(CreateHandle(texture.Get(), kReadWrite, nullptr, &nt), c.ntHandle);
        EXPECT_EQ(nt != nullptr, SUCCEEDED(c.ntHandle));
        if (nt) {
            EXPECT_TRUE(CloseHandle(nt));
        }
        ComPtr<IDXGIResource> resource;
        ASSERT_EQ(texture.As(&resource), S_OK);
        HANDLE legacy = nullptr;
        EXPECT_EQ(resource->GetSharedHandle(&legacy), c.legacyHandle);
    }
}

// Each kind of handle opens with its own call: legacy handles with OpenSharedResource, NT
// handles with OpenSharedResource1; the other call refuses them.
TEST_F(D3D11NtHandleTest, EachKindOpensWithItsOwnCall)
{
    HANDLE nt = nullptr;
    ComPtr<ID3D11Texture2D> ntTexture = NtTexture(kReadWrite, &nt);
    ComPtr<ID3D11Texture2D> legacyTexture
        = MakeTexture(host.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX));
    const HANDLE legacy = SharedHandle(legacyTexture.Get());
    ASSERT_TRUE(nt && legacy);
    EXPECT_NE(nt, legacy);

    ComPtr<ID3D11Texture2D> opened;
    EXPECT_EQ(player.device->OpenSharedResource(nt, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_FALSE(opened);
    EXPECT_EQ(Open1(player1.Get(), legacy, opened), E_INVALIDARG);
    EXPECT_FALSE(opened);
    EXPECT_EQ(Open1(player1.Get(), nt, opened), S_OK);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(D3D11StandinIsSameTexture(opened.Get(), ntTexture.Get()));
    ComPtr<ID3D11Device> owner;
    opened->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), player.device.Get());
    EXPECT_EQ(Open1(other1.Get(), nt, opened), E_INVALIDARG) << "a texture of another adapter";
    EXPECT_TRUE(CloseHandle(nt));
}

// The opened texture shares pixels and keyed mutex with the host's, both ways.
TEST_F(D3D11NtHandleTest, OpenedTextureSharesPixelsAndKeyedMutex)
{
    HANDLE nt = nullptr;
    ComPtr<ID3D11Texture2D> hostTexture = NtTexture(kReadWrite, &nt);
    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(Open1(player1.Get(), nt, opened), S_OK);
    ComPtr<IDXGIKeyedMutex> hostMutex, playerMutex;
    ASSERT_EQ(hostTexture.As(&hostMutex), S_OK);
    ASSERT_EQ(opened.As(&playerMutex), S_OK);

    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    WritePixels(host, hostTexture.Get(), PatternPixels(16, 8));
    EXPECT_EQ(playerMutex->AcquireSync(0, 0), static_cast<HRESULT>(WAIT_TIMEOUT)) << "the host holds it";
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);

    ASSERT_EQ(playerMutex->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(ReadPixels(player, opened.Get()), PatternPixels(16, 8));
    const std::vector<uint32_t> red(16 * 8, 0xFFFF0000);
    WritePixels(player, opened.Get(), red);
    ASSERT_EQ(playerMutex->ReleaseSync(0), S_OK);

    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(ReadPixels(host, hostTexture.Get()), red);
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);
    EXPECT_TRUE(CloseHandle(nt));
}

// Access is given when the handle is made: reading is needed to open it at all, and a texture
// opened without write access is not written.
TEST_F(D3D11NtHandleTest, AccessRightsOfTheHandleHold)
{
    struct Case {
        const char* name;
        DWORD access;
        HRESULT created, opened;
        bool written;
    };
    const Case cases[] = {
        { "read and write", kReadWrite, S_OK, S_OK, true },
        { "generic all", GENERIC_ALL, S_OK, S_OK, true },
        { "read only", DXGI_SHARED_RESOURCE_READ, S_OK, S_OK, false },
        { "write only", DXGI_SHARED_RESOURCE_WRITE, S_OK, E_ACCESSDENIED, false },
        { "no access", 0, DXGI_ERROR_INVALID_CALL, S_OK, false },
        { "unknown right", 0x2, DXGI_ERROR_INVALID_CALL, S_OK, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ID3D11Texture2D> texture
            = MakeTexture(host.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE));
        HANDLE nt = nullptr;
        ASSERT_EQ(CreateHandle(texture.Get(), c.access, nullptr, &nt), c.created);
        if (FAILED(c.created)) {
            EXPECT_EQ(nt, nullptr);
            continue;
        }
        ComPtr<ID3D11Texture2D> opened;
        EXPECT_EQ(Open1(player1.Get(), nt, opened), c.opened);
        if (opened) {
            WritePixels(player, opened.Get(), std::vector<uint32_t>(16 * 8, 0xFF0000FF));
            EXPECT_EQ(ReadPixels(host, texture.Get()).front(), c.written ? 0xFF0000FFu : 0u);
        }
        EXPECT_TRUE(CloseHandle(nt));
    }
}

// A name makes the texture openable by name while its handle is open; names are unique.
TEST_F(D3D11NtHandleTest, NamedHandleOpensByNameWhileOpen)
{
    const wchar_t* name = L"Local\\orvane-test-texture";
    HANDLE nt = nullptr;
    ComPtr<ID3D11Texture2D> texture = NtTexture(kReadWrite, &nt, name);
    ASSERT_TRUE(nt);

    ComPtr<ID3D11Texture2D> second = MakeTexture(host.device.Get(),
        SharedDesc(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE));
    HANDLE taken = nullptr;
    EXPECT_EQ(CreateHandle(second.Get(), kReadWrite, name, &taken), DXGI_ERROR_NAME_ALREADY_EXISTS);
    const std::wstring tooLong(MAX_PATH + 1, L'x');
    EXPECT_EQ(CreateHandle(second.Get(), kReadWrite, tooLong.c_str(), &taken), DXGI_ERROR_INVALID_CALL);

    ComPtr<ID3D11Texture2D> byName;
    ASSERT_EQ(player1->OpenSharedResourceByName(name, kReadWrite, IID_PPV_ARGS(&byName)), S_OK);
    EXPECT_TRUE(D3D11StandinIsSameTexture(byName.Get(), texture.Get()));
    EXPECT_EQ(player1->OpenSharedResourceByName(L"Local\\orvane-test-TEXTURE", kReadWrite, IID_PPV_ARGS(&byName)),
        E_INVALIDARG)
        << "names are case-sensitive";

    ASSERT_TRUE(CloseHandle(nt));
    EXPECT_EQ(player1->OpenSharedResourceByName(name, kReadWrite, IID_PPV_ARGS(&byName)), E_INVALIDARG);
    EXPECT_EQ(CreateHandle(second.Get(), kReadWrite, name, &taken), S_OK) << "the name is free again";
    EXPECT_TRUE(CloseHandle(taken));
}

// The handle keeps the texture alive after the host let go of every texture object; once the
// handle is closed nothing opens, and a second close fails.
TEST_F(D3D11NtHandleTest, HandleKeepsTheTextureUntilClosed)
{
    HANDLE nt = nullptr;
    ComPtr<ID3D11Texture2D> texture = NtTexture(kReadWrite, &nt, nullptr, D3D11_RESOURCE_MISC_SHARED);
    WritePixels(host, texture.Get(), PatternPixels(16, 8));
    texture.Reset();

    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(Open1(player1.Get(), nt, opened), S_OK);
    EXPECT_EQ(ReadPixels(player, opened.Get()), PatternPixels(16, 8));
    opened.Reset();

    EXPECT_TRUE(CloseHandle(nt));
    EXPECT_EQ(Open1(player1.Get(), nt, opened), E_INVALIDARG);
    EXPECT_FALSE(CloseHandle(nt));
}

} // namespace
} // namespace d3d11test
