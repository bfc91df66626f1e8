# Libraries found once for the whole tree.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core DBus Gui Widgets PrintSupport)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio)
find_package(Threads REQUIRED)
# DCMTK: the hospital network's DICOM (dicom/dcmtk only).
find_package(DCMTK REQUIRED)
# DCMTK's TLS transport (dcmtls) is built on OpenSSL; the host check and the
# peer's certificate errors are OpenSSL's own.
if(NOT TARGET DCMTK::dcmtls OR NOT DCMTK_WITH_OPENSSL)
  message(FATAL_ERROR "DCMTK was built without TLS (dcmtls, OpenSSL): DICOM over TLS needs it")
endif()
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
# libjpeg-turbo: its TurboJPEG interface for whole pictures, its libjpeg
# interface for decoding part of one.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
# libX11: the X keyboard extension's detectable auto-repeat on Qt's own
# connection to the server.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)

# The version, in one place: project(VERSION) in CMakeLists.txt. Included as
# "version/Version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${CMAKE_BINARY_DIR}/generated/version/version/Version.h @ONLY)
add_library(divari_version INTERFACE)
target_include_directories(divari_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
