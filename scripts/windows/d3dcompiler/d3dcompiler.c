/* d3dcompiler_47.dll for the Wine test prefix: the HLSL compiler entry points that GStreamer's
 * Direct3D 11 library loads at run time (D3DCompile; D3DCompile2 and D3DCreateBlob beside it),
 * over vkd3d-shader, linked in statically.
 *
 * Wine 8.0's own d3dcompiler_47.dll is built on an older vkd3d-shader that cannot compile
 * GStreamer's converter and window shaders (no calls of user-defined functions). This DLL is for
 * the test prefix only (scripts/windows/ovkit/wine.py installs it there); it is never shipped.
 *
 * What it does not do: D3DCOMPILE_DEBUG, optimisation and strictness flags are accepted and
 * ignored (vkd3d-shader has no such settings); reflection, disassembly and the other exports of
 * the real DLL are not provided. */
#define COBJMACROS
#define CONST_VTABLE
#define WIN32_LEAN_AND_MEAN
#include <initguid.h>
#include <windows.h>
#include <d3dcompiler.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vkd3d_shader.h>

/* vkd3d's debug output reads its channels from this variable (VKD3D_SHADER_DEBUG=trace, ...). */
const char* const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

/* --- ID3DBlob ----------------------------------------------------------------------------- */

struct blob {
    ID3DBlob iface;
    LONG refcount;
    SIZE_T size;
    void* data;
};

static struct blob* impl_from_ID3DBlob(ID3DBlob* iface)
{
    return CONTAINING_RECORD(iface, struct blob, iface);
}

static HRESULT STDMETHODCALLTYPE blob_QueryInterface(ID3DBlob* iface, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualGUID(riid, &IID_ID3D10Blob) || IsEqualGUID(riid, &IID_IUnknown)) {
        ID3D10Blob_AddRef(iface);
        *object = iface;
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE blob_AddRef(ID3DBlob* iface)
{
    return InterlockedIncrement(&impl_from_ID3DBlob(iface)->refcount);
}

static ULONG STDMETHODCALLTYPE blob_Release(ID3DBlob* iface)
{
    struct blob* blob = impl_from_ID3DBlob(iface);
    ULONG refcount = InterlockedDecrement(&blob->refcount);
    if (!refcount) {
        free(blob->data);
        free(blob);
    }
    return refcount;
}

static void* STDMETHODCALLTYPE blob_GetBufferPointer(ID3DBlob* iface)
{
    return impl_from_ID3DBlob(iface)->data;
}

static SIZE_T STDMETHODCALLTYPE blob_GetBufferSize(ID3DBlob* iface)
{
    return impl_from_ID3DBlob(iface)->size;
}

static const ID3D10BlobVtbl blob_vtbl = {
    blob_QueryInterface,
    blob_AddRef,
    blob_Release,
    blob_GetBufferPointer,
    blob_GetBufferSize,
};

/* A zero-filled blob of size bytes (a zero-sized blob has no buffer, as on Windows). */
HRESULT WINAPI D3DCreateBlob(SIZE_T size, ID3DBlob** out)
{
    struct blob* blob;

    if (!out)
        return E_INVALIDARG;
    *out = NULL;
    if (!(blob = calloc(1, sizeof(*blob))))
        return E_OUTOFMEMORY;
    if (size && !(blob->data = calloc(1, size))) {
        free(blob);
        return E_OUTOFMEMORY;
    }
    blob->iface.lpVtbl = &blob_vtbl;
    blob->refcount = 1;
    blob->size = size;
    *out = &blob->iface;
    return S_OK;
}

static HRESULT blob_from_data(const void* data, SIZE_T size, ID3DBlob** out)
{
    HRESULT hr = D3DCreateBlob(size, out);
    if (SUCCEEDED(hr) && size)
        memcpy(ID3D10Blob_GetBufferPointer(*out), data, size);
    return hr;
}

/* --- Includes ----------------------------------------------------------------------------- */

/* vkd3d-shader's include callbacks over an ID3DInclude, or over files for
 * D3D_COMPILE_STANDARD_FILE_INCLUDE (paths taken as given, relative to the working directory). */
static int open_include(const char* filename, bool local, const char* parent_data, void* context,
    struct vkd3d_shader_code* out)
{
    ID3DInclude* include = context;
    const void* data = NULL;
    UINT size = 0;

    if (include == D3D_COMPILE_STANDARD_FILE_INCLUDE) {
        FILE* file = fopen(filename, "rb");
        long length;
        char* text;

        if (!file)
            return VKD3D_ERROR;
        if (fseek(file, 0, SEEK_END) || (length = ftell(file)) < 0 || fseek(file, 0, SEEK_SET)
            || !(text = malloc(length ? length : 1)) || fread(text, 1, length, file) != (size_t)length) {
            fclose(file);
            return VKD3D_ERROR;
        }
        fclose(file);
        out->code = text;
        out->size = length;
        return VKD3D_OK;
    }
    if (FAILED(ID3DInclude_Open(include, local ? D3D_INCLUDE_LOCAL : D3D_INCLUDE_SYSTEM, filename,
            parent_data, &data, &size)))
        return VKD3D_ERROR;
    out->code = data;
    out->size = size;
    return VKD3D_OK;
}

static void close_include(const struct vkd3d_shader_code* code, void* context)
{
    ID3DInclude* include = context;

    if (include == D3D_COMPILE_STANDARD_FILE_INCLUDE)
        free((void*)code->code);
    else
        ID3DInclude_Close(include, code->code);
}

/* --- Compilation -------------------------------------------------------------------------- */

static HRESULT hresult_from_vkd3d_result(int result)
{
    switch (result) {
    case VKD3D_OK:
        return S_OK;
    case VKD3D_ERROR_OUT_OF_MEMORY:
        return E_OUTOFMEMORY;
    case VKD3D_ERROR_INVALID_ARGUMENT:
        return E_INVALIDARG;
    case VKD3D_ERROR_NOT_IMPLEMENTED:
        return E_NOTIMPL;
    default:
        /* What the real compiler gives for a shader that does not compile. */
        return E_FAIL;
    }
}

/* "vs_4_0", "ps_5_0", "ps_4_0_level_9_3" give TPF byte code in a DXBC container; shader models
 * 1 to 3 give Direct3D 9 byte code; "fx_*" an effect. Anything else is refused. */
static bool target_type_for_profile(const char* profile, enum vkd3d_shader_target_type* type)
{
    const char* underscore;

    if (!profile || !(underscore = strchr(profile, '_')) || underscore[1] < '1' || underscore[1] > '9')
        return false;
    if (!strncmp(profile, "fx_", 3))
        *type = VKD3D_SHADER_TARGET_FX;
    else if (underscore[1] >= '4')
        *type = VKD3D_SHADER_TARGET_DXBC_TPF;
    else
        *type = VKD3D_SHADER_TARGET_D3D_BYTECODE;
    return true;
}

HRESULT WINAPI D3DCompile2(const void* data, SIZE_T data_size, const char* filename,
    const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entry_point,
    const char* profile, UINT flags, UINT effect_flags, UINT secondary_flags,
    const void* secondary_data, SIZE_T secondary_data_size, ID3DBlob** shader,
    ID3DBlob** error_messages)
{
    struct vkd3d_shader_preprocess_info preprocess_info = { .type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO };
    struct vkd3d_shader_hlsl_source_info hlsl_info = { .type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO };
    struct vkd3d_shader_compile_info info = { .type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO };
    struct vkd3d_shader_compile_option options[4];
    struct vkd3d_shader_macro* macros = NULL;
    struct vkd3d_shader_code byte_code = { .code = NULL };
    unsigned int option_count = 0, macro_count = 0, i;
    char* messages = NULL;
    HRESULT hr;
    int result;

    (void)secondary_flags;
    if (shader)
        *shader = NULL;
    if (error_messages)
        *error_messages = NULL;
    if (!data || !shader)
        return E_INVALIDARG;
    if (!target_type_for_profile(profile, &info.target_type))
        return E_INVALIDARG;

    if (defines) {
        while (defines[macro_count].Name)
            ++macro_count;
        if (macro_count && !(macros = calloc(macro_count, sizeof(*macros))))
            return E_OUTOFMEMORY;
        for (i = 0; i < macro_count; ++i) {
            macros[i].name = defines[i].Name;
            macros[i].value = defines[i].Definition ? defines[i].Definition : "";
        }
    }

    options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_API_VERSION;
    options[option_count++].value = VKD3D_SHADER_API_VERSION_1_14;
    if (flags & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) {
        options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER;
        options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ROW_MAJOR;
    } else if (flags & D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR) {
        options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER;
        options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_COLUMN_MAJOR;
    }
    if (flags & D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY) {
        options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_BACKWARD_COMPATIBILITY;
        options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_BACKCOMPAT_MAP_SEMANTIC_NAMES;
    }
    if (effect_flags & D3DCOMPILE_EFFECT_CHILD_EFFECT) {
        options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_CHILD_EFFECT;
        options[option_count++].value = 1;
    }

    info.next = &hlsl_info;
    info.source.code = data;
    info.source.size = data_size;
    info.source_type = VKD3D_SHADER_SOURCE_HLSL;
    info.options = options;
    info.option_count = option_count;
    info.log_level = VKD3D_SHADER_LOG_INFO;
    info.source_name = filename;

    hlsl_info.next = &preprocess_info;
    hlsl_info.entry_point = entry_point;
    hlsl_info.profile = profile;
    hlsl_info.secondary_code.code = secondary_data;
    hlsl_info.secondary_code.size = secondary_data ? secondary_data_size : 0;

    preprocess_info.macros = macros;
    preprocess_info.macro_count = macro_count;
    if (include) {
        preprocess_info.pfn_open_include = open_include;
        preprocess_info.pfn_close_include = close_include;
        preprocess_info.include_context = include;
    }

    result = vkd3d_shader_compile(&info, &byte_code, &messages);
    free(macros);

    if (messages && *messages && error_messages)
        blob_from_data(messages, strlen(messages) + 1, error_messages);
    vkd3d_shader_free_messages(messages);

    if (result != VKD3D_OK)
        return hresult_from_vkd3d_result(result);
    hr = blob_from_data(byte_code.code, byte_code.size, shader);
    vkd3d_shader_free_shader_code(&byte_code);
    return hr;
}

HRESULT WINAPI D3DCompile(const void* data, SIZE_T data_size, const char* filename,
    const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entry_point,
    const char* profile, UINT flags, UINT effect_flags, ID3DBlob** shader, ID3DBlob** error_messages)
{
    return D3DCompile2(data, data_size, filename, defines, include, entry_point, profile, flags,
        effect_flags, 0, NULL, 0, shader, error_messages);
}
