#include "PluginLoadFailures.h"

#include <GRefPtr.h>
#include <gst/gst.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

OV_DEFINE_GOBJECT_REF(GstPlugin)

namespace ov {

namespace {

// The DLL names in a PE file's import directory, read from the file itself (nothing of it runs).
std::vector<std::string> ImportsOf(const char* path)
{
    gchar* rawContents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &rawContents, &length, nullptr))
        return {};
    GUniqueString contents(rawContents);
    const auto* data = reinterpret_cast<const unsigned char*>(contents.get());
    auto fits = [&](size_t offset, size_t size) { return offset <= length && size <= length - offset; };
    IMAGE_DOS_HEADER dos;
    if (!fits(0, sizeof(dos)))
        return {};
    std::memcpy(&dos, data, sizeof(dos));
    IMAGE_NT_HEADERS64 nt;
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 || !fits(dos.e_lfanew, sizeof(nt)))
        return {};
    std::memcpy(&nt, data + dos.e_lfanew, sizeof(nt));
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC
        || nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return {};
    size_t sectionsAt = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    if (!fits(sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER)))
        return {};
    std::memcpy(sections.data(), data + sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER));
    // An address of the loaded image as an offset into the file.
    auto offsetOf = [&](DWORD rva) -> std::optional<size_t> {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size)
                return section.PointerToRawData + (rva - section.VirtualAddress);
        }
        return std::nullopt;
    };
    std::vector<std::string> names;
    std::optional<size_t> at = offsetOf(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (; at && fits(*at, sizeof(IMAGE_IMPORT_DESCRIPTOR)); *at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, data + *at, sizeof(descriptor));
        if (!descriptor.Name)
            break;
        std::optional<size_t> name = offsetOf(descriptor.Name);
        if (!name || !fits(*name, 1))
            break;
        names.emplace_back(reinterpret_cast<const char*>(data + *name), strnlen(reinterpret_cast<const char*>(data + *name), length - *name));
    }
    return names;
}

// Where the loader takes a DLL that a module loaded by its full path imports: one loaded already,
// else the standard search order (the program's folder, the system folders, the working folder,
// PATH), which SearchPath follows too.
std::optional<std::string> Locate(const std::string& dll, bool& loaded)
{
    GUniquePtr<gunichar2> name(g_utf8_to_utf16(dll.c_str(), -1, nullptr, nullptr, nullptr));
    if (!name)
        return std::nullopt;
    loaded = GetModuleHandleW(reinterpret_cast<wchar_t*>(name.get())) != nullptr;
    if (loaded)
        return dll;
    wchar_t path[MAX_PATH * 4];
    DWORD length = SearchPathW(nullptr, reinterpret_cast<wchar_t*>(name.get()), nullptr, G_N_ELEMENTS(path), path, nullptr);
    if (!length || length >= G_N_ELEMENTS(path))
        return std::nullopt;
    GUniqueString found(g_utf16_to_utf8(reinterpret_cast<gunichar2*>(path), length, nullptr, nullptr, nullptr));
    return found ? std::optional<std::string>(found.get()) : std::nullopt;
}

// The DLLs that a module needs and Windows cannot find, each with the DLL that imports it.
void FindMissing(const std::string& path, const std::string& importer, std::set<std::string>& visited,
    std::vector<std::pair<std::string, std::string>>& missing)
{
    for (const std::string& dll : ImportsOf(path.c_str())) {
        // API sets are resolved by the loader itself, never found as files.
        if (g_ascii_strncasecmp(dll.c_str(), "api-ms-", 7) == 0 || g_ascii_strncasecmp(dll.c_str(), "ext-ms-", 7) == 0)
            continue;
        GUniqueString key(g_ascii_strdown(dll.c_str(), -1));
        if (!visited.insert(key.get()).second)
            continue;
        bool loaded = false;
        std::optional<std::string> found = Locate(dll, loaded);
        if (!found)
            missing.emplace_back(dll, importer);
        else if (!loaded)
            FindMissing(*found, dll, visited, missing);
    }
}

// What one plug-in file lacks, as text; empty when every DLL it needs is there.
std::string MissingOf(const char* file)
{
    GUniqueString base(g_path_get_basename(file));
    std::set<std::string> visited;
    std::vector<std::pair<std::string, std::string>> missing;
    FindMissing(file, base.get(), visited, missing);
    std::string text;
    for (size_t i = 0; i < missing.size(); ++i) {
        text += (i ? ", nor " : "Windows found no ") + missing[i].first + ", which "
            + (missing[i].second == base.get() ? std::string("it needs") : missing[i].second + " needs");
    }
    return text;
}

// The folders GStreamer took plug-ins from: those of the plug-ins it holds, and the host's
// plug-in path.
std::set<std::string> PluginFolders(GList* plugins)
{
    std::set<std::string> folders;
    for (GList* item = plugins; item; item = item->next) {
        if (const gchar* file = gst_plugin_get_filename(GST_PLUGIN(item->data))) {
            GUniqueString folder(g_path_get_dirname(file));
            folders.insert(folder.get());
        }
    }
    for (const char* variable : { "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH" }) {
        const char* path = g_getenv(variable);
        GStrv raw = path ? g_strsplit(path, G_SEARCHPATH_SEPARATOR_S, -1) : nullptr;
        std::unique_ptr<gchar*, decltype(&g_strfreev)> parts(raw, g_strfreev);
        for (gchar** part = raw; part && *part; ++part) {
            if (**part)
                folders.insert(*part);
        }
    }
    return folders;
}

} // namespace

std::string DescribePluginLoadFailures()
{
    GstRegistry* registry = gst_registry_get();
    std::unique_ptr<GList, decltype(&gst_plugin_list_free)> plugins(gst_registry_get_plugin_list(registry), gst_plugin_list_free);
    // A plug-in that failed in GStreamer's scanning process is held, flagged; one that failed in
    // this process (a flat folder has no scanner) is not held at all.
    std::string text;
    for (const std::string& folder : PluginFolders(plugins.get())) {
        GDir* rawDir = g_dir_open(folder.c_str(), 0, nullptr);
        if (!rawDir)
            continue;
        std::unique_ptr<GDir, decltype(&g_dir_close)> dir(rawDir, g_dir_close);
        while (const char* name = g_dir_read_name(dir.get())) {
            if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX))
                continue;
            GUniqueString file(g_build_filename(folder.c_str(), name, nullptr));
            GRefPtr<GstPlugin> plugin = adoptGRef(gst_registry_lookup(registry, file.get()));
            bool failed = plugin && GST_OBJECT_FLAG_IS_SET(plugin.get(), GST_PLUGIN_FLAG_BLACKLISTED);
            if (plugin && !failed)
                continue;
            std::string missing = MissingOf(file.get());
            // A DLL that GStreamer never took for a plug-in, with all it needs: not a plug-in.
            if (missing.empty() && !failed)
                continue;
            text += std::string("; the plug-in ") + file.get() + " could not be loaded: "
                + (missing.empty() ? std::string("every DLL it needs is there (GStreamer's log says why it failed)") : missing);
        }
    }
    return text;
}

gchar* AppendPluginLoadFailures(gchar* text)
{
    std::string failures = DescribePluginLoadFailures();
    if (failures.empty())
        return text;
    gchar* joined = g_strconcat(text, failures.c_str(), nullptr);
    g_free(text);
    return joined;
}

} // namespace ov
