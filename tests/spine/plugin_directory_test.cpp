// Where the library takes plug-in code from. A copy of the library sits in a directory of the
// test's own (lib/, its plug-ins in lib/gstreamer-1.0/, as installed), and a small host
// (ov-load-probe) loads it by a relative name and creates a player, each run a process of its
// own with a registry of the test's own. A plug-in of the test's own records every time it is
// loaded: so the test sees which plug-in files a process loaded, and which it took from
// GStreamer's registry unchanged.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LibraryCopy : public testing::Test {
protected:
    void SetUp() override
    {
        gchar* root = g_dir_make_tmp("ov-library-copy-XXXXXX", nullptr);
        ASSERT_TRUE(root);
        m_root = root;
        g_free(root);
        fs::create_directories(PluginDirectory());
        fs::create_directories(m_root / "no-system-plugins");
        fs::copy_file(OV_PLAYER_LIBRARY, m_root / "lib" / "liborvaneplayer.so.0");
        // The library's own plug-ins, as an install has them beside it.
        for (const auto& entry : fs::directory_iterator(OV_BUILD_TREE_PLUGIN_DIR)) {
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), PluginDirectory() / entry.path().filename());
        }
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path PluginDirectory() const { return m_root / "lib" / "gstreamer-1.0"; }

    // Runs the host in a process of its own, from `workingDirectory` once the library is
    // loaded; returns what it printed ("player" or "null").
    std::string RunHost(const fs::path& workingDirectory = {})
    {
        std::vector<std::string> arguments = { OV_LOAD_PROBE, (m_root / "lib").string(), "liborvaneplayer.so.0" };
        if (!workingDirectory.empty())
            arguments.push_back(workingDirectory.string());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        gchar** environment = g_get_environ();
        environment = g_environ_unsetenv(environment, "GST_PLUGIN_PATH");
        environment = g_environ_unsetenv(environment, "GST_PLUGIN_PATH_1_0");
        environment = g_environ_setenv(environment, "GST_PLUGIN_SYSTEM_PATH", (m_root / "no-system-plugins").c_str(), TRUE);
        environment = g_environ_setenv(environment, "GST_REGISTRY", (m_root / "registry.bin").c_str(), TRUE);
        environment = g_environ_setenv(environment, "OV_TEST_PLUGIN_LOG", LoadLog().c_str(), TRUE);
        gchar* output = nullptr;
        gint status = 0;
        GError* error = nullptr;
        gboolean ran = g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr, &status, &error);
        g_strfreev(environment);
        EXPECT_TRUE(ran) << (error ? error->message : "");
        g_clear_error(&error);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the host failed";
        std::string printed = output ? output : "";
        g_free(output);
        return printed.substr(0, printed.find('\n'));
    }

    fs::path LoadLog() const { return m_root / "loads.txt"; }

    // The plug-in files of the test's own plug-in that were loaded, in order.
    std::vector<std::string> Loads() const
    {
        std::vector<std::string> loads;
        std::ifstream log(LoadLog());
        for (std::string line; std::getline(log, line);)
            loads.push_back(line);
        return loads;
    }

    fs::path m_root;
};

// A host that loaded the library by a relative name and then moved into a directory holding a
// gstreamer-1.0/ of someone else's: that plug-in is never loaded; the library's own are.
TEST_F(LibraryCopy, TheWorkingDirectoryNeverAddsPlugins)
{
    fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere / "gstreamer-1.0");
    fs::copy_file(OV_TEST_PLUGIN, elsewhere / "gstreamer-1.0" / "libgstovtestplugin.so");

    EXPECT_EQ(RunHost(elsewhere), "player");
    EXPECT_TRUE(Loads().empty()) << "loaded " << Loads().front();
}

// The first process scans the library's plug-in directory into the registry; later ones take it
// from there as long as nothing changed, and load only a plug-in file that is new or changed.
TEST_F(LibraryCopy, AnUnchangedPluginIsTakenFromTheRegistry)
{
    fs::path plugin = PluginDirectory() / "libgstovtestplugin.so";
    fs::copy_file(OV_TEST_PLUGIN, plugin);

    EXPECT_EQ(RunHost(), "player");
    EXPECT_EQ(Loads(), std::vector<std::string> { plugin.string() });
    EXPECT_EQ(RunHost(), "player");
    EXPECT_EQ(Loads().size(), 1u) << "an unchanged plug-in was loaded again";

    // The same file, changed (as an update that keeps the size would): loaded again, once.
    fs::last_write_time(plugin, fs::last_write_time(plugin) - std::chrono::hours(1));
    EXPECT_EQ(RunHost(), "player");
    EXPECT_EQ(RunHost(), "player");
    EXPECT_EQ(Loads(), (std::vector<std::string> { plugin.string(), plugin.string() }));

    // A new plug-in file: it alone is loaded.
    fs::path added = PluginDirectory() / "libgstovtestplugintwo.so";
    fs::copy_file(OV_SECOND_TEST_PLUGIN, added);
    EXPECT_EQ(RunHost(), "player");
    EXPECT_EQ(Loads(), (std::vector<std::string> { plugin.string(), plugin.string(), added.string() }));
}

} // namespace
