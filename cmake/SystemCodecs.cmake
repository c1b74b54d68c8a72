# Debian's JUCE drops the bundled FLAC and Ogg Vorbis sources; link the system ones.

pkg_check_modules(LUNAVIRE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
add_library(lunavire_system_codecs INTERFACE)
target_link_libraries(lunavire_system_codecs INTERFACE PkgConfig::LUNAVIRE_CODECS)
add_library(lunavire::system_codecs ALIAS lunavire_system_codecs)
