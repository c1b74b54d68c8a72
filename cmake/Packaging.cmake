# The release packages, made by CPack from two install components:
#   deb      the Debian package's tree under /usr (also what a plain
#            `cmake --install` puts under its prefix)
#   archive  the flat folder of lunavire-VERSION-linux-x86_64.tar.gz, with
#            install.sh; left out of a plain `cmake --install`
# `cmake --build BUILD --target lunavire-packages` writes both to BUILD/packages.

set(LUNAVIRE_PACKAGE_MAINTAINER "Quorel <lunavire@quorel.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(packaging "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(generated "${CMAKE_BINARY_DIR}/packaging")
set(artefacts "${CMAKE_BINARY_DIR}/Lunavire_artefacts/$<CONFIG>")

# The texts that name the version get it from project(), the one place it is written.
foreach(text lunavire.1 lunavire-render.1 changelog copyright INSTALL invalid.quorel.lunavire.metainfo.xml)
    configure_file("${packaging}/${text}" "${generated}/${text}" @ONLY)
endforeach()
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/THIRD-PARTY-NOTICES" "${generated}/THIRD-PARTY-NOTICES" @ONLY)

# Debian wants compressed manual pages and changelog without timestamps, and
# the licence text inside the copyright file.
set(generated_files
    "${generated}/lunavire.1.gz" "${generated}/lunavire-render.1.gz"
    "${generated}/changelog.gz" "${generated}/copyright-with-licence")
add_custom_command(OUTPUT ${generated_files}
    COMMAND sh -c "gzip -9n < lunavire.1 > lunavire.1.gz" VERBATIM
    COMMAND sh -c "gzip -9n < lunavire-render.1 > lunavire-render.1.gz" VERBATIM
    COMMAND sh -c "gzip -9n < changelog > changelog.gz" VERBATIM
    COMMAND sh -c "cat copyright '${CMAKE_CURRENT_SOURCE_DIR}/LICENSE' > copyright-with-licence" VERBATIM
    DEPENDS "${generated}/lunavire.1" "${generated}/lunavire-render.1" "${generated}/changelog"
            "${generated}/copyright" "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE"
    WORKING_DIRECTORY "${generated}")

# The menu icon: the knob from the artwork at about 70 %, cut round, in the
# hicolor theme's sizes; no time stamps in the PNGs.
find_program(LUNAVIRE_IMAGEMAGICK NAMES convert)
set(icon_sizes 48 128 256)
if(NOT LUNAVIRE_IMAGEMAGICK)
    message(WARNING "ImageMagick's convert is missing (scripts/setup.sh installs it): the packages get no menu icon")
    set(icon_sizes)
endif()
set(icon_files)
foreach(size IN LISTS icon_sizes)
    set(icon "${generated}/icons/${size}x${size}/lunavire.png")
    list(APPEND icon_files "${icon}")
    add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}x${size}"
        COMMAND "${LUNAVIRE_IMAGEMAGICK}" "${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_strip.jpg"
                -crop 440x440+4400+2200 +repage -alpha set
                ( -size 440x440 xc:none -fill white -draw "circle 220,220 220,48" )
                -compose DstIn -composite -trim +repage -resize ${size}x${size}! -strip
                -define png:exclude-chunks=date,time "${icon}"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_strip.jpg"
        VERBATIM)
endforeach()
add_custom_target(lunavire-package-files ALL DEPENDS ${generated_files} ${icon_files})

# Plug-in libraries need no execute bit; Debian's policy asks for 0644.
set(data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_permissions})

# Installs the binaries of one component: the folders for the VST3 and LV2
# bundles and the executables, relative to the prefix.
function(lunavire_install component vst3 lv2 bin)
    set(extra)
    if(component STREQUAL "archive")
        set(extra EXCLUDE_FROM_ALL)
    endif()
    install(DIRECTORY "${artefacts}/VST3/Lunavire.vst3" DESTINATION "${vst3}"
        COMPONENT ${component} ${extra} FILE_PERMISSIONS ${data_permissions}
        DIRECTORY_PERMISSIONS ${directory_permissions})
    install(DIRECTORY "${artefacts}/LV2/Lunavire.lv2" DESTINATION "${lv2}"
        COMPONENT ${component} ${extra} FILE_PERMISSIONS ${data_permissions}
        DIRECTORY_PERMISSIONS ${directory_permissions})
    install(PROGRAMS "$<TARGET_FILE:Lunavire_Standalone>" DESTINATION "${bin}" RENAME lunavire
        COMPONENT ${component} ${extra})
    install(PROGRAMS "$<TARGET_FILE:lunavire-render>" DESTINATION "${bin}"
        COMPONENT ${component} ${extra})
    # Symbols are for debugging the build, not for the packages.
    install(CODE "
        set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        foreach(file \"${vst3}/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so\"
                     \"${lv2}/Lunavire.lv2/${LUNAVIRE_LV2_BINARY}\" \"${lv2}/Lunavire.lv2/${LUNAVIRE_LV2_UI_BINARY}\"
                     \"${bin}/lunavire\" \"${bin}/lunavire-render\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                    --remove-section=.note \"\${root}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()" COMPONENT ${component} ${extra})
endfunction()

lunavire_install(deb lib/vst3 lib/lv2 bin)
install(FILES "${generated}/lunavire.1.gz" "${generated}/lunavire-render.1.gz"
    DESTINATION share/man/man1 COMPONENT deb)
install(FILES "${generated}/copyright-with-licence" DESTINATION share/doc/lunavire RENAME copyright COMPONENT deb)
install(FILES "${generated}/changelog.gz" "${generated}/THIRD-PARTY-NOTICES" DESTINATION share/doc/lunavire COMPONENT deb)
install(FILES "${packaging}/lunavire.desktop" DESTINATION share/applications COMPONENT deb)
install(FILES "${generated}/invalid.quorel.lunavire.metainfo.xml" DESTINATION share/metainfo COMPONENT deb)
foreach(size IN LISTS icon_sizes)
    install(FILES "${generated}/icons/${size}x${size}/lunavire.png"
        DESTINATION "share/icons/hicolor/${size}x${size}/apps" COMPONENT deb)
endforeach()

lunavire_install(archive . . .)
install(FILES LICENSE "${generated}/THIRD-PARTY-NOTICES" "${generated}/INSTALL" "${generated}/lunavire-render.1"
    "${generated}/lunavire.1" DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(PROGRAMS "${packaging}/install.sh" DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
# The long licences the notices refer to, from Debian's own copies.
install(FILES /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0
    DESTINATION licenses COMPONENT archive EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME lunavire)
set(CPACK_PACKAGE_VENDOR Quorel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "high-frequency enhancer plug-in (VST3, LV2)")
set(CPACK_PACKAGE_DESCRIPTION "Lunavire adds air to vocals, cymbals and whole mixes. One knob moves a
resonant high-pass band down and drives it into a soft saturator that is
added back to the untouched dry signal, two-times oversampled.
.
This package holds the VST3 and LV2 plug-ins, a standalone application and
lunavire-render, which puts audio files through the plug-in.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_PACKAGE_NAME lunavire)
set(CPACK_DEBIAN_FILE_NAME "lunavire_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUNAVIRE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps asks only for the symbols used (libsndfile 1.0.20), but
# libsndfile reads MP3 from 1.1.0 on; the computed list is appended to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsndfile1 (>= 1.1.0)")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each generator takes its own component; the archive unpacks into one
# folder named like itself.
set(CPACK_PROJECT_CONFIG_FILE "${generated}/CPackOptions.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "
if(CPACK_GENERATOR STREQUAL \"DEB\")
    set(CPACK_COMPONENTS_ALL deb)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_COMPONENTS_ALL archive)
    set(CPACK_PACKAGE_FILE_NAME lunavire-${PROJECT_VERSION}-linux-x86_64)
    set(CPACK_ARCHIVE_FILE_NAME lunavire-${PROJECT_VERSION}-linux-x86_64)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
")
set(CPACK_GENERATOR DEB TGZ)
# Installing and cpack never start a build of everything (tests,
# benchmarks): the target below builds only what is shipped, first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

add_custom_target(lunavire-packages
    COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake" -G "DEB;TGZ"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Making the Debian package and the release archive in ${CMAKE_BINARY_DIR}/packages"
    VERBATIM)
add_dependencies(lunavire-packages Lunavire_VST3 Lunavire_LV2 Lunavire_LV2_UI Lunavire_Standalone lunavire-render
    lunavire-package-files)
