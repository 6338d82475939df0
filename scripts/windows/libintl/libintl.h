/* A libintl that translates nothing, for the Windows SDK that scripts/windows-build.sh builds:
 * GLib needs the gettext family, Debian has no mingw-w64 build of it, and the library ships
 * no translations. Every call returns the untranslated message. */
#ifndef OV_LIBINTL_H
#define OV_LIBINTL_H

#include <locale.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows CRT has no LC_MESSAGES; the value is the one other such libintls use. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#if defined(__GNUC__)
#define OV_INTL_FORMAT(n) __attribute__((__format_arg__(n)))
#else
#define OV_INTL_FORMAT(n)
#endif

#ifdef OV_LIBINTL_BUILD
#define OV_INTL_API __declspec(dllexport)
#else
#define OV_INTL_API __declspec(dllimport)
#endif

OV_INTL_API char* gettext(const char* msgid) OV_INTL_FORMAT(1);
OV_INTL_API char* dgettext(const char* domain, const char* msgid) OV_INTL_FORMAT(2);
OV_INTL_API char* dcgettext(const char* domain, const char* msgid, int category) OV_INTL_FORMAT(2);
OV_INTL_API char* ngettext(const char* msgid, const char* plural, unsigned long n)
    OV_INTL_FORMAT(1) OV_INTL_FORMAT(2);
OV_INTL_API char* dngettext(const char* domain, const char* msgid, const char* plural, unsigned long n)
    OV_INTL_FORMAT(2) OV_INTL_FORMAT(3);
OV_INTL_API char* dcngettext(const char* domain, const char* msgid, const char* plural, unsigned long n,
    int category) OV_INTL_FORMAT(2) OV_INTL_FORMAT(3);
OV_INTL_API char* textdomain(const char* domain);
OV_INTL_API char* bindtextdomain(const char* domain, const char* dirname);
OV_INTL_API char* bind_textdomain_codeset(const char* domain, const char* codeset);

#ifdef __cplusplus
}
#endif

#endif
