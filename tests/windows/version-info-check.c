/*
 * version-info-check: reads back, through Windows' own version API, the version resource of each
 * file given (CompanyName, FileDescription, FileVersion, ProductName, ProductVersion,
 * LegalCopyright, OriginalFilename), and the manifest of each program. Each must say the version
 * given and its own file name; a program's manifest must ask for the UTF-8 code page, long paths
 * and per-monitor DPI awareness.
 *
 *   version-info-check.exe VERSION FILE...
 *
 * Prints what it read, one "ok:"/"FAIL:" line per file; exit status 0 when all pass.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const fields[] = { "CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion",
    "LegalCopyright", "OriginalFilename" };

static const char* BaseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/')
            name = p + 1;
    }
    return name;
}

static int CheckVersion(const char* file, const char* version)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (!size) {
        printf("FAIL: %s: no version resource (error %lu)\n", file, (unsigned long)GetLastError());
        return 0;
    }
    void* data = malloc(size);
    int passed = data && GetFileVersionInfoA(file, 0, size, data);
    for (size_t i = 0; passed && i < sizeof(fields) / sizeof(fields[0]); ++i) {
        char query[64];
        char* value = NULL;
        UINT length = 0;
        snprintf(query, sizeof(query), "\\StringFileInfo\\040904B0\\%s", fields[i]);
        if (!VerQueryValueA(data, query, (void**)&value, &length) || !length || !*value) {
            printf("FAIL: %s: no %s\n", file, fields[i]);
            passed = 0;
            break;
        }
        printf("  %s: %s = %s\n", BaseName(file), fields[i], value);
        if ((!strcmp(fields[i], "FileVersion") || !strcmp(fields[i], "ProductVersion")) && strcmp(value, version)) {
            printf("FAIL: %s: %s is %s, not %s\n", file, fields[i], value, version);
            passed = 0;
        }
        if (!strcmp(fields[i], "OriginalFilename") && _stricmp(value, BaseName(file))) {
            printf("FAIL: %s: OriginalFilename is %s\n", file, value);
            passed = 0;
        }
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (passed && VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed) {
        char numbers[64];
        snprintf(numbers, sizeof(numbers), "%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
            (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS));
        if (strcmp(numbers, version)) {
            printf("FAIL: %s: the fixed file version is %s\n", file, numbers);
            passed = 0;
        }
    }
    free(data);
    return passed;
}

/* The program's manifest (resource 1 of type RT_MANIFEST), as text. */
static int CheckManifest(const char* file)
{
    HMODULE module = LoadLibraryExA(file, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC resource = module ? FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)) : NULL;
    HGLOBAL loaded = resource ? LoadResource(module, resource) : NULL;
    const char* text = loaded ? (const char*)LockResource(loaded) : NULL;
    DWORD size = resource ? SizeofResource(module, resource) : 0;
    int passed = text && size;
    if (!passed) {
        printf("FAIL: %s: no manifest\n", file);
    } else {
        static const char* const wanted[] = { ">UTF-8</activeCodePage>", ">true</longPathAware>", "<dpiAware", ">PerMonitorV2" };
        char* copy = malloc(size + 1);
        memcpy(copy, text, size);
        copy[size] = 0;
        for (size_t i = 0; i < sizeof(wanted) / sizeof(wanted[0]); ++i) {
            if (!strstr(copy, wanted[i])) {
                printf("FAIL: %s: its manifest lacks %s\n", file, wanted[i]);
                passed = 0;
            }
        }
        if (passed)
            printf("  %s: manifest of %lu bytes: UTF-8 code page, long paths, per-monitor DPI awareness\n", BaseName(file),
                (unsigned long)size);
        free(copy);
    }
    if (module)
        FreeLibrary(module);
    return passed;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: version-info-check VERSION FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        size_t length = strlen(argv[i]);
        int program = length > 4 && !_stricmp(argv[i] + length - 4, ".exe");
        int passed = CheckVersion(argv[i], argv[1]) && (!program || CheckManifest(argv[i]));
        printf("%s: %s: version resource%s\n", passed ? "ok" : "FAIL", BaseName(argv[i]), program ? " and manifest" : "");
        failures += !passed;
    }
    return failures ? 1 : 0;
}
