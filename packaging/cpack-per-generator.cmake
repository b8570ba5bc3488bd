# Read by cpack for each generator: the archive carries the console only, in one top folder
# named like the archive.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_COMPONENTS_ALL console)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_FLEET_ARCHIVE_NAME})
endif()
