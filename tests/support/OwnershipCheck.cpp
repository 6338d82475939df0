// Linked into every test program: an ownership error of GRefPtr (adopting a floating object)
// logs a critical line in its own domain in every build; here it also fails the running test.
#include <GRefPtr.h>

#include <gtest/gtest.h>

namespace {

void FailTheTest(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    ADD_FAILURE() << "ownership error: " << message;
}

const struct InstallHandler {
    InstallHandler()
    {
        g_log_set_handler(OV_OWNERSHIP_LOG_DOMAIN, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            FailTheTest, nullptr);
    }
} installHandler;

} // namespace
