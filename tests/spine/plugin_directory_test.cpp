// Where the library takes plug-in code and the plug-ins their data from. A small host
// (ov-load-probe) loads a library by a relative name and creates a player, each run a process of
// its own with a registry of the test's own, no GST_PLUGIN_PATH and no system plug-ins:
//
// - the build tree's own library, which is laid out as an install is, so that it finds the build
//   tree's plug-ins, and they their data, as an installed one does;
// - a copy of the library in a directory of the test's own (lib/, its plug-ins in
//   lib/gstreamer-1.0/, as installed), with a plug-in of the test's own that records every time
//   it is loaded: so the test sees which plug-in files a process loaded, and which it took from
//   GStreamer's registry unchanged.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A sensor address: its source has the decoration overlay, which reads the companion's data on
// creation. Nothing connects to it (the player is not played).
constexpr const char* kSensorAddress = "tcp://127.0.0.1:9";
constexpr const char* kMissingData = "No data directory of the decorations";

struct HostRun {
    std::string printed; // "player" or "null"
    std::string log; // what the host wrote to stderr (GStreamer's ERROR lines among it)
};

class LoadProbe : public testing::Test {
protected:
    void SetUp() override
    {
        gchar* root = g_dir_make_tmp("ov-library-copy-XXXXXX", nullptr);
        ASSERT_TRUE(root);
        m_root = root;
        g_free(root);
        fs::create_directories(m_root / "no-system-plugins");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Runs the host on `library` in a process of its own, from `workingDirectory` once the
    // library is loaded, with `environment` on top of the test's.
    HostRun RunHost(const fs::path& library, const fs::path& workingDirectory = {},
        const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        std::vector<std::string> arguments = { OV_LOAD_PROBE, library.parent_path().string(), library.filename().string() };
        if (!workingDirectory.empty())
            arguments.push_back(workingDirectory.string());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        gchar** env = g_get_environ();
        for (const char* unset : { "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "OV_DATA_DIR", "OV_LOAD_PROBE_ADDRESS" })
            env = g_environ_unsetenv(env, unset);
        env = g_environ_setenv(env, "GST_PLUGIN_SYSTEM_PATH", (m_root / "no-system-plugins").c_str(), TRUE);
        env = g_environ_setenv(env, "GST_REGISTRY", (m_root / "registry.bin").c_str(), TRUE);
        env = g_environ_setenv(env, "GST_DEBUG", "d3d11decorationsoverlay:1", TRUE);
        env = g_environ_setenv(env, "GST_DEBUG_NO_COLOR", "1", TRUE);
        env = g_environ_setenv(env, "OV_TEST_PLUGIN_LOG", LoadLog().c_str(), TRUE);
        for (const auto& [name, value] : environment)
            env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
        gchar* output = nullptr;
        gchar* errors = nullptr;
        gint status = 0;
        GError* error = nullptr;
        gboolean ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &output, &errors, &status, &error);
        g_strfreev(env);
        EXPECT_TRUE(ran) << (error ? error->message : "");
        g_clear_error(&error);
        HostRun run { output ? output : "", errors ? errors : "" };
        g_free(output);
        g_free(errors);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the host failed: " << run.log;
        run.printed = run.printed.substr(0, run.printed.find('\n'));
        return run;
    }

    fs::path LoadLog() const { return m_root / "loads.txt"; }

    fs::path m_root;
};

// From the build tree, with no GST_PLUGIN_PATH, the library finds the build tree's plug-ins (the
// window player needs "d3d11videosink" of the stand-in's plug-in) and the companion its data, as
// an install does: the build tree has the install's layout.
TEST_F(LoadProbe, TheBuildTreesLibraryFindsItsPluginsAndTheirData)
{
    HostRun run = RunHost(OV_PLAYER_LIBRARY, {}, { { "OV_LOAD_PROBE_ADDRESS", kSensorAddress } });
    EXPECT_EQ(run.printed, "player") << run.log;
    EXPECT_EQ(run.log.find(kMissingData), std::string::npos) << run.log;
}

class LibraryCopy : public LoadProbe {
protected:
    void SetUp() override
    {
        LoadProbe::SetUp();
        fs::create_directories(PluginDirectory());
        fs::copy_file(OV_PLAYER_LIBRARY, Library());
        // The library's own plug-ins, as an install has them beside it.
        for (const auto& entry : fs::directory_iterator(OV_BUILD_TREE_PLUGIN_DIR)) {
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), PluginDirectory() / entry.path().filename());
        }
    }

    fs::path Library() const { return m_root / "lib" / "liborvaneplayer.so.0"; }
    fs::path PluginDirectory() const { return m_root / "lib" / "gstreamer-1.0"; }
    // Where the install layout has the companion's data, relative to its plug-in.
    fs::path DataDirectory() const { return m_root / "share" / "orvane-companion"; }

    // The plug-in files of the test's own plug-in that were loaded, in order.
    std::vector<std::string> Loads() const
    {
        std::vector<std::string> loads;
        std::ifstream log(LoadLog());
        for (std::string line; std::getline(log, line);)
            loads.push_back(line);
        return loads;
    }
};

// A host that loaded the library by a relative name and then moved into a directory holding a
// gstreamer-1.0/ of someone else's: that plug-in is never loaded; the library's own are.
TEST_F(LibraryCopy, TheWorkingDirectoryNeverAddsPlugins)
{
    fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere / "gstreamer-1.0");
    fs::copy_file(OV_TEST_PLUGIN, elsewhere / "gstreamer-1.0" / "libgstovtestplugin.so");

    EXPECT_EQ(RunHost(Library(), elsewhere).printed, "player");
    EXPECT_TRUE(Loads().empty()) << "loaded " << Loads().front();
}

// The first process scans the library's plug-in directory into the registry; later ones take it
// from there as long as nothing changed, and load only a plug-in file that is new or changed.
TEST_F(LibraryCopy, AnUnchangedPluginIsTakenFromTheRegistry)
{
    fs::path plugin = PluginDirectory() / "libgstovtestplugin.so";
    fs::copy_file(OV_TEST_PLUGIN, plugin);

    EXPECT_EQ(RunHost(Library()).printed, "player");
    EXPECT_EQ(Loads(), std::vector<std::string> { plugin.string() });
    EXPECT_EQ(RunHost(Library()).printed, "player");
    EXPECT_EQ(Loads().size(), 1u) << "an unchanged plug-in was loaded again";

    // The same file, changed (as an update that keeps the size would): loaded again, once.
    fs::last_write_time(plugin, fs::last_write_time(plugin) - std::chrono::hours(1));
    EXPECT_EQ(RunHost(Library()).printed, "player");
    EXPECT_EQ(RunHost(Library()).printed, "player");
    EXPECT_EQ(Loads(), (std::vector<std::string> { plugin.string(), plugin.string() }));

    // A new plug-in file: it alone is loaded.
    fs::path added = PluginDirectory() / "libgstovtestplugintwo.so";
    fs::copy_file(OV_SECOND_TEST_PLUGIN, added);
    EXPECT_EQ(RunHost(Library()).printed, "player");
    EXPECT_EQ(Loads(), (std::vector<std::string> { plugin.string(), plugin.string(), added.string() }));
}

// The companion's data directory, beside its plug-in as installed or named by OV_DATA_DIR: where
// it is not, GStreamer's log has an ERROR naming where it was looked for; where it is, none.
TEST_F(LibraryCopy, AMissingDataDirectoryIsAnErrorNamingIt)
{
    const std::vector<std::pair<std::string, std::string>> sensor = { { "OV_LOAD_PROBE_ADDRESS", kSensorAddress } };
    HostRun missing = RunHost(Library(), {}, sensor);
    EXPECT_EQ(missing.printed, "player");
    EXPECT_NE(missing.log.find(kMissingData), std::string::npos) << missing.log;
    EXPECT_NE(missing.log.find(DataDirectory().string()), std::string::npos) << missing.log;

    const fs::path nowhere = m_root / "nowhere";
    HostRun named = RunHost(Library(), {}, { sensor[0], { "OV_DATA_DIR", nowhere.string() } });
    EXPECT_NE(named.log.find(kMissingData), std::string::npos) << named.log;
    EXPECT_NE(named.log.find(nowhere.string()), std::string::npos) << named.log;

    fs::create_directories(DataDirectory().parent_path());
    fs::create_directory_symlink(OV_BUILD_TREE_DATA_DIR, DataDirectory());
    HostRun present = RunHost(Library(), {}, sensor);
    EXPECT_EQ(present.log.find(kMissingData), std::string::npos) << present.log;
}

} // namespace
