# Read by cpack for each generator: the archive carries the console only.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_COMPONENTS_ALL console)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
