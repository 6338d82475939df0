// COM basics of the stand-in: the owning pointer, interface identifiers, reference counts from
// many threads, the COM error exception and BSTR text.
#include <comdef.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "StandinTest.h"

namespace d3d11test {
namespace {

// An error information object of our own, as a COM server would attach one.
class ErrorInfo final : public IErrorInfo {
public:
    // Does not raise the alive counter; the code that creates an object does so beforehand.
    explicit ErrorInfo(const wchar_t* text)
        : text_(text)
    {
    }
    // Lowered by the destructor alone, so a test that raises it once per object sees 0 again when
    // all of them are gone.
    static std::atomic<int> alive;

    // Both identifiers get the same pointer with a reference added for the caller. For others the
    // out-pointer is cleared, so a failed query leaves no stale value.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
            AddRef();
            *ppv = static_cast<IErrorInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The result of the atomic decrement is kept in a local: just one thread can see it reach
        // zero, and refs_ may not be read again after the delete.
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        *guid = GUID {};
        return S_OK;
    }
    // The caller owns the returned string and frees it with SysFreeString.
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override
    {
        *source = SysAllocString(L"test");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override
    {
        *description = SysAllocString(text_.c_str());
        return S_OK;
    }
    // A null BSTR counts as an empty string, so this is a success without a help file.
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override
    {
        *file = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override
    {
        *context = 0;
        return S_OK;
    }

private:
    // Private, so outside code cannot delete the object or put it on the stack; it ends through
    // Release.
    ~ErrorInfo() { --alive; }
    // Starts at 1, the reference that belongs to whoever creates the object.
    std::atomic<ULONG> refs_ { 1 };
    std::wstring text_;
};
std::atomic<int> ErrorInfo::alive { 0 };

// Reads the count by adding a reference and dropping it again. The number is exact only while no
// other thread holds or releases the object.
ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

class D3D11ComTest : public StandinTest { };

TEST_F(D3D11ComTest, ComPtrOwnsExactlyOneReference)
{
    TestDevice d = MakeDevice();
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(4, 4));
    ASSERT_EQ(RefCount(texture.Get()), 1u);
    {
        ComPtr<ID3D11Texture2D> copy = texture;
        EXPECT_EQ(RefCount(texture.Get()), 2u);
        ComPtr<ID3D11Resource> base = copy; // implicit up-cast
        EXPECT_EQ(RefCount(texture.Get()), 3u);
        // A move hands the reference over: the source becomes null and the count stays at 3.
        ComPtr<ID3D11Texture2D> moved = std::move(copy);
        EXPECT_EQ(copy.Get(), nullptr);
        EXPECT_EQ(RefCount(texture.Get()), 3u);
        ComPtr<IDXGIResource> resource;
        EXPECT_EQ(moved.As(&resource), S_OK);
        EXPECT_EQ(RefCount(texture.Get()), 4u);
        // &ptr releases what the pointer held before it is written.
        EXPECT_EQ(base->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
        // The count would read 5 if the reference held before the call had not been released.
        EXPECT_EQ(RefCount(texture.Get()), 4u);
        // Reset returns the count left after its release: texture, base and moved remain.
        EXPECT_EQ(resource.Reset(), 3u);
        // Detach gives up the pointer without Release, and Attach takes it back without AddRef, so
        // the count is 3 before, between and after.
        ID3D11Texture2D* raw = moved.Detach();
        EXPECT_EQ(RefCount(texture.Get()), 3u);
        moved.Attach(raw);
        EXPECT_EQ(RefCount(texture.Get()), 3u);
        ComPtr<ID3D11Texture2D> out;
        EXPECT_EQ(texture.CopyTo(out.GetAddressOf()), S_OK);
        EXPECT_EQ(RefCount(texture.Get()), 4u);
        EXPECT_TRUE(out == texture);
    }
    // The end of the block released base, moved and out, which leaves the first pointer alone.
    EXPECT_EQ(RefCount(texture.Get()), 1u);
    ComPtr<IDXGIKeyedMutex> none;
    EXPECT_EQ(texture.As(&none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    ComPtr<ID3D11Texture2D> empty;
    // An empty pointer has no object to query, and As reports that as E_POINTER.
    EXPECT_EQ(empty.As(&none), E_POINTER);
    EXPECT_EQ(empty.Reset(), 0u);
}

TEST_F(D3D11ComTest, UuidofTakesTypesAndExpressions)
{
    // Null on purpose: __uuidof uses only the type of its expression, so **pp is not evaluated.
    ID3D11Device** pp = nullptr;
    EXPECT_TRUE(IsEqualIID(__uuidof(ID3D11Device), IID_ID3D11Device));
    EXPECT_TRUE(IsEqualIID(__uuidof(**pp), IID_ID3D11Device));
    EXPECT_FALSE(IsEqualIID(__uuidof(ID3D11Device), __uuidof(ID3D11Device1)));
    EXPECT_TRUE(IsEqualIID(__uuidof(IUnknown), IID_IUnknown));
}

TEST_F(D3D11ComTest, ReferenceCountsHoldUnderManyThreads)
{
    TestDevice d = MakeDevice();
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(4, 4));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each round takes two references, one by copy and one by As, and drops both. Four
            // threads make 80000 rounds, enough contention for a non-atomic counter to lose
            // updates.
            for (int i = 0; i < 20000; ++i) {
                ComPtr<ID3D11Texture2D> copy = texture;
                ComPtr<IDXGIResource> resource;
                copy.As(&resource);
            }
        });
    // All threads must end before the count is read, since they use the texture by reference.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(RefCount(texture.Get()), 1u);
}

TEST_F(D3D11ComTest, ComErrorCarriesItsResultAndOptionalDescription)
{
    try {
        _com_raise_error(E_INVALIDARG);
        // Reached only if the raise returns instead of throwing.
        FAIL() << "not raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_INVALIDARG);
        EXPECT_EQ(error.ErrorInfo(), nullptr);
        // EXPECT_STREQ treats null and "" as different, so this requires a null pointer.
        EXPECT_STREQ(static_cast<const char*>(error.Description()), nullptr) << "no error information: empty";
        EXPECT_EQ(error.Description().length(), 0u);
        EXPECT_STREQ(error.ErrorMessage(), "The parameter is incorrect.") << "the system's text, no line break";
    }

    // Raised by hand because the constructor does not count; the destructor brings it back to 0.
    ++ErrorInfo::alive;
    {
        _com_error error(E_FAIL, new ErrorInfo(L"Gerät verloren")); // takes the reference
        // The copy shares the error information, so the object must outlive whichever of the two
        // is destroyed first.
        _com_error copy = error;
        EXPECT_STREQ(static_cast<const char*>(copy.Description()), "Gerät verloren");
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(copy.Description())), L"Gerät verloren");
        EXPECT_STREQ(static_cast<const char*>(copy.Source()), "test");
        // The getter adds a reference for the caller; without the release below, alive would stay
        // at 1.
        IErrorInfo* info = copy.ErrorInfo();
        ASSERT_NE(info, nullptr);
        info->Release();
    }
    EXPECT_EQ(ErrorInfo::alive, 0) << "the error information is released with the last error";
}

TEST_F(D3D11ComTest, ComErrorMessageIsTheSystemTextOrTheFallback)
{
    struct Case {
        HRESULT result;
        const char* message;
    };
    // The last two cases have no system text. 0x80040205 lies 5 above 0x80040200, where the
    // IDispatch range begins, and so gives #5; 0xA0001234 is in no known range and is printed in
    // hex.
    for (const Case& c : {
             Case { E_FAIL, "Unspecified error" },
             Case { E_NOINTERFACE, "No such interface supported" },
             Case { DXGI_ERROR_DEVICE_REMOVED, "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the appropriate action." },
             Case { HRESULT(0x80040205L), "IDispatch error #5" },
             Case { HRESULT(0xA0001234L), "Unknown error 0xA0001234" },
         }) {
        _com_error error(c.result);
        EXPECT_STREQ(error.ErrorMessage(), c.message) << std::hex << c.result;
        // Compares addresses, not text: both calls must return the same buffer.
        EXPECT_EQ(error.ErrorMessage(), error.ErrorMessage()) << "made once, kept with the error";
    }
}

TEST_F(D3D11ComTest, BstrKeepsLengthAndConvertsUtf8)
{
    BSTR text = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(text), 3u);
    SysFreeString(text);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // A null source with a length still allocates. The length is stored with the string, so it is
    // 4 although the first character is already a terminator.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    EXPECT_EQ(zeros[0], L'\0');
    SysFreeString(zeros);

    _bstr_t fromUtf8("grün ✓ 😀");
    // Four letters, a space, the check mark and another space take indices 0 to 6; the emoji takes
    // 7 and 8.
    EXPECT_EQ(fromUtf8.length(), 9u) << "UTF-16 code units: the emoji is a surrogate pair";
    EXPECT_EQ(static_cast<const wchar_t*>(fromUtf8)[7], wchar_t(0xD83D));
    EXPECT_EQ(static_cast<const wchar_t*>(fromUtf8)[8], wchar_t(0xDE00));
    EXPECT_STREQ(static_cast<const char*>(fromUtf8), "grün ✓ 😀");
    // The literal is split because "\xffb" would be read as a single hex escape.
    _bstr_t broken("a\xff"
                   "b");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(broken)), L"a\xFFFD"
                                                                 L"b")
        << "bad UTF-8 becomes U+FFFD";
    // A default-constructed _bstr_t holds no string at all, so it converts to null, not to "".
    _bstr_t empty;
    EXPECT_EQ(static_cast<const char*>(empty), nullptr);
    EXPECT_TRUE(!empty);
}

} // namespace
} // namespace d3d11test
