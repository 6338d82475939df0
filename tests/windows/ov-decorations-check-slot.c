/* The place of OpenSharedResource in ID3D11Device's method table, as the platform's C
 * declaration of the table (CINTERFACE) gives it, for ov-decorations-check.cpp. */
#define CINTERFACE
#include <stddef.h>
#include <d3d11.h>

const unsigned ovOpenSharedResourceSlot = offsetof(ID3D11DeviceVtbl, OpenSharedResource) / sizeof(void*);
