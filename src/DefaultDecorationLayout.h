// The built-in layout document of the sensor decorations: the JSON text that the TCP source
// hands, unchanged, to its decoration overlay as "decoration-layout".
#pragma once

// Plain ASCII, NUL-terminated, valid for the life of the process.
extern const char DefaultDecorationLayout[];
