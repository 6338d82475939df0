#include "GstOvDecodingTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

namespace {

const std::vector<GstOvDecodingTable::Row> kRows {
    { "H264", "H.264", "rtph264depay", "h264parse", "d3d11h264dec", "avdec_h264" },
    { "H265", "H.265", "rtph265depay", "h265parse", "d3d11h265dec", "avdec_h265" },
};

bool HasFactory(const char* name)
{
    return ov::adoptGRef(gst_element_factory_find(name)).get();
}

// The number of a Direct3D 11 decoder's factory name in the row's family: 0 for "d3d11h264dec",
// N for "d3d11h264deviceNdec"; nullopt for any other name.
std::optional<unsigned> FamilyIndex(const GstOvDecodingTable::Row& row, std::string_view name)
{
    const std::string_view plain = row.gpuDecoder;
    if (name == plain)
        return 0u;
    // "d3d11h264" + "device" + N + "dec"
    const std::string_view stem = plain.substr(0, plain.size() - std::strlen("dec"));
    if (!name.starts_with(stem) || !name.ends_with("dec"))
        return std::nullopt;
    std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - std::strlen("dec"));
    if (!rest.starts_with("device"))
        return std::nullopt;
    rest.remove_prefix(std::strlen("device"));
    if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return unsigned(std::stoul(std::string(rest)));
}

// The row's Direct3D 11 decoders that GStreamer knows, in the order of their numbers.
std::vector<ov::GRefPtr<GstElementFactory>> GpuDecoders(const GstOvDecodingTable::Row& row)
{
    std::vector<std::pair<unsigned, ov::GRefPtr<GstElementFactory>>> found;
    GList* features = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    for (GList* item = features; item; item = item->next) {
        auto* feature = GST_PLUGIN_FEATURE(item->data);
        if (std::optional<unsigned> index = FamilyIndex(row, GST_OBJECT_NAME(feature)))
            found.emplace_back(*index, ov::GRefPtr<GstElementFactory>(GST_ELEMENT_FACTORY(feature)));
    }
    gst_plugin_feature_list_free(features);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ov::GRefPtr<GstElementFactory>> factories;
    for (auto& [index, factory] : found)
        factories.push_back(std::move(factory));
    return factories;
}

// A Direct3D 11 decoder made to learn its adapter, and kept when it is chosen.
struct GpuDecoder {
    ov::GRefPtr<GstElement> element;
    std::string factory;
    // Null for an element without "adapter-luid" (not GStreamer's): it takes whichever device the
    // pipeline gives it, so it counts as one of the renderer's adapter.
    std::optional<int64_t> adapter;
};

// Named owner + "_" + its factory, or GStreamer's own name for one made only to be asked.
GpuDecoder MakeGpuDecoder(GstElementFactory* factory, const std::string& owner = {})
{
    GpuDecoder decoder;
    decoder.factory = GST_OBJECT_NAME(factory);
    const std::string name = owner + "_" + decoder.factory;
    decoder.element = ov::GRefPtr<GstElement>(gst_element_factory_create(factory, owner.empty() ? nullptr : name.c_str()));
    if (decoder.element && g_object_class_find_property(G_OBJECT_GET_CLASS(decoder.element.get()), "adapter-luid")) {
        gint64 luid = 0;
        g_object_get(decoder.element.get(), "adapter-luid", &luid, nullptr);
        decoder.adapter = luid;
    }
    return decoder;
}

bool OnAdapter(const GpuDecoder& decoder, std::optional<int64_t> adapter)
{
    return !adapter || !decoder.adapter || *decoder.adapter == *adapter;
}

std::string LuidText(int64_t luid)
{
    return "LUID " + std::to_string(luid);
}

// The pictures libavcodec gives for a stream of that chroma format and bit depth, as gst-libav
// names their format; nullopt where the caps do not say.
std::optional<std::pair<std::string, std::string>> SoftwarePictures(const GstStructure* parsed)
{
    const char* chroma = gst_structure_get_string(parsed, "chroma-format");
    guint depth = 8;
    gst_structure_get_uint(parsed, "bit-depth-luma", &depth);
    if (!chroma)
        return std::nullopt;
    struct Format {
        const char* chroma;
        guint depth;
        const char* format;
    };
    static const Format formats[] = {
        { "4:2:0", 8, "I420" },
        { "4:2:2", 8, "Y42B" },
        { "4:4:4", 8, "Y444" },
        { "4:0:0", 8, "GRAY8" },
        { "4:2:0", 10, "I420_10LE" },
        { "4:2:2", 10, "I422_10LE" },
        { "4:4:4", 10, "Y444_10LE" },
        { "4:2:0", 12, "I420_12LE" },
        { "4:2:2", 12, "I422_12LE" },
        { "4:4:4", 12, "Y444_12LE" },
    };
    const std::string description = std::to_string(depth) + "-bit " + chroma;
    for (const Format& format : formats) {
        if (depth == format.depth && !std::strcmp(chroma, format.chroma))
            return std::pair { std::string(format.format), description };
    }
    return std::pair { std::string(), description };
}

// Whether the factory's sink pad template takes the caps.
bool Takes(GstElementFactory* factory, const GstCaps* caps)
{
    return factory && gst_element_factory_can_sink_any_caps(factory, caps);
}

std::string Quoted(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "\"" : (i + 1 == names.size() ? "\" and \"" : "\", \"")) + names[i];
    return text + "\"";
}

} // namespace

const std::vector<GstOvDecodingTable::Row>& GstOvDecodingTable::Rows()
{
    return kRows;
}

const GstOvDecodingTable::Row* GstOvDecodingTable::Find(std::string_view encoding)
{
    for (const Row& row : kRows) {
        if (encoding.size() == std::strlen(row.encoding) && !g_ascii_strncasecmp(encoding.data(), row.encoding, encoding.size()))
            return &row;
    }
    return nullptr;
}

std::string GstOvDecodingTable::Codecs()
{
    std::string text;
    for (size_t i = 0; i < kRows.size(); ++i)
        text += (i == 0 ? "" : (i + 1 == kRows.size() ? " and " : ", ")) + std::string(kRows[i].codec);
    return text;
}

std::optional<GstOvDecodingTable::Refusal> GstOvDecodingTable::Refuse(const Row& row, std::optional<int64_t> rendererAdapter)
{
    Refusal refusal;
    for (const char* factory : { row.depayloader, row.parser }) {
        if (!HasFactory(factory))
            refusal.missingFactories.emplace_back(factory);
    }
    if (!refusal.missingFactories.empty()) {
        const bool one = refusal.missingFactories.size() == 1;
        refusal.missingPlugin = true;
        refusal.text = std::string("Missing GStreamer element") + (one ? " " : "s ") + Quoted(refusal.missingFactories) + " for "
            + row.codec + " video: " + (one ? "its plug-in is" : "their plug-ins are")
            + " not installed or not on GStreamer's plug-in path";
        return refusal;
    }
    if (HasFactory(row.softwareDecoder) && HasFactory(kUploader))
        return std::nullopt;
    for (const auto& factory : GpuDecoders(row)) {
        if (OnAdapter(MakeGpuDecoder(factory.get()), rendererAdapter))
            return std::nullopt;
    }
    refusal.text = std::string("No decoder for ") + row.codec + " video: this GPU and driver offer no Direct3D 11 " + row.codec
        + " decoder, and "
        + (HasFactory(row.softwareDecoder) ? std::string("the software ") + row.codec + " decoder cannot be used without \"" + kUploader + "\""
                                           : std::string("no software ") + row.codec + " decoder is installed");
    return refusal;
}

GstOvDecodingTable::Choice GstOvDecodingTable::Choose(const Row& row, const GstCaps* parsed, std::optional<int64_t> rendererAdapter,
    const std::string& owner)
{
    const GstStructure* structure = gst_caps_get_size(parsed) ? gst_caps_get_structure(parsed, 0) : nullptr;
    const char* profile = structure ? gst_structure_get_string(structure, "profile") : nullptr;
    const std::string video = std::string(row.codec) + (profile ? " " + ProfileName(profile) : "") + " video";
    const std::string adapterText = rendererAdapter ? "the renderer's adapter (" + LuidText(*rendererAdapter) + ")" : "";

    // Why each Direct3D 11 decoder was passed over.
    std::vector<std::string> passedOver;
    bool refusedOnAdapter = false;
    for (const auto& factory : GpuDecoders(row)) {
        GpuDecoder gpu = MakeGpuDecoder(factory.get(), owner);
        const std::string where = gpu.adapter ? " on adapter " + LuidText(*gpu.adapter) : "";
        if (!gpu.element)
            continue;
        if (!OnAdapter(gpu, rendererAdapter)) {
            passedOver.push_back(gpu.factory + " decodes" + where + ", not on " + adapterText);
            continue;
        }
        if (!Takes(factory.get(), parsed)) {
            refusedOnAdapter = true;
            passedOver.push_back(gpu.factory + where + " does not take " + video);
            continue;
        }
        Choice choice;
        choice.text = video + " plays through " + gpu.factory
            + (rendererAdapter ? " on " + adapterText
                               : where + " (no Direct3D 11 device downstream tells the renderer's adapter)");
        choice.decoder = std::move(gpu.element);
        return choice;
    }
    if (passedOver.empty())
        passedOver.push_back(std::string("no Direct3D 11 ") + row.codec + " decoder is installed");

    // The software decoder, where it takes the stream and its pictures can be uploaded.
    auto software = ov::adoptGRef(gst_element_factory_find(row.softwareDecoder));
    auto uploader = ov::adoptGRef(gst_element_factory_find(kUploader));
    std::string softwareRefusal;
    if (!software)
        softwareRefusal = std::string("no software ") + row.codec + " decoder is installed";
    else if (!uploader)
        softwareRefusal = std::string("the software ") + row.codec + " decoder cannot be used without \"" + kUploader + "\"";
    else if (!Takes(software.get(), parsed))
        softwareRefusal = std::string("the software ") + row.codec + " decoder does not take it";
    else if (auto pictures = structure ? SoftwarePictures(structure) : std::nullopt) {
        auto raw = ov::adoptGRef(gst_caps_new_empty_simple("video/x-raw"));
        if (!pictures->first.empty())
            gst_caps_set_simple(raw.get(), "format", G_TYPE_STRING, pictures->first.c_str(), nullptr);
        if (pictures->first.empty() || !Takes(uploader.get(), raw.get()))
            softwareRefusal = std::string("the software ") + row.codec + " decoder's " + pictures->second
                + " pictures cannot be put into Direct3D 11 memory here";
    }

    Choice choice;
    if (softwareRefusal.empty()) {
        choice.decoder = ov::GRefPtr<GstElement>(gst_element_factory_create(software.get(), (owner + "_" + row.softwareDecoder).c_str()));
        choice.software = true;
        // Slice threads only, whatever upstream says of its liveness: frame threads would hold back
        // a picture per thread.
        if (choice.decoder && g_object_class_find_property(G_OBJECT_GET_CLASS(choice.decoder.get()), "thread-type"))
            g_object_set(choice.decoder.get(), "thread-type", kSliceThreads, nullptr);
        std::string reasons;
        for (const std::string& reason : passedOver)
            reasons += (reasons.empty() ? "" : "; ") + reason;
        int width = 0, height = 0;
        if (structure) {
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
        }
        const int threads = SoftwareThreads(width, height);
        choice.text = video + " plays through " + row.softwareDecoder + " in software on " + std::to_string(threads)
            + (threads == 1 ? " thread" : " threads") + ", then " + kUploader + ": " + reasons;
        return choice;
    }
    choice.text = "No decoder for " + video + ": this GPU and driver offer no Direct3D 11 " + row.codec + " decoder"
        + (refusedOnAdapter && profile ? " for the " + ProfileName(profile) + " profile" : "") + ", and " + softwareRefusal;
    return choice;
}

int GstOvDecodingTable::SoftwareThreads(int width, int height)
{
    // One slice thread per million pixels or so decodes at full rate with the least CPU per
    // picture: a thread that has to be woken costs more than it saves on small pictures.
    constexpr int64_t kPixelsPerThread = 1920 * 1088 / 2;
    const int most = std::clamp(int(std::thread::hardware_concurrency()), 1, kMostSoftwareThreads);
    if (width <= 0 || height <= 0)
        return most;
    const int64_t wanted = (int64_t(width) * height + kPixelsPerThread - 1) / kPixelsPerThread;
    return int(std::clamp<int64_t>(wanted, 1, most));
}

std::string GstOvDecodingTable::ProfileName(std::string_view profile)
{
    std::string name;
    while (!profile.empty()) {
        const size_t dash = profile.find('-');
        std::string word(profile.substr(0, dash));
        if (word.size() == 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            word = std::string { word[0], ':', word[1], ':', word[2] };
        else if (!word.empty())
            word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        name += (name.empty() ? "" : " ") + word;
        if (dash == std::string_view::npos)
            break;
        profile.remove_prefix(dash + 1);
    }
    return name;
}
