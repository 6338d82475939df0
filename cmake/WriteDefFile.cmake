# cmake -DEXPORTS=<the linker's .def> -DLIBRARY=<DLL name> -DDEF=<output> -P WriteDefFile.cmake
# The linker's module-definition file with the LIBRARY line it lacks in front of its exports.
file(READ ${EXPORTS} exports)
file(WRITE ${DEF} "LIBRARY ${LIBRARY}\n${exports}")
