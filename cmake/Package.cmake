# `make deb`: a Debian package of the two programs, their menu entry, icon,
# AppStream metainfo and manual pages.  The libraries the programs link are
# found by dpkg-shlibdeps; Qt's platform plugins (the window on X11 and
# Wayland) are loaded at run time, so they are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaview")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for X11 and Wayland desktops")
set(CPACK_PACKAGE_DESCRIPTION
    "Records the whole screen, a monitor, a window or a region, with the sound of any input, into AVI, MP4, "
    "Matroska or WebM files: a desktop program (tessaview) and a command-line recorder (tessaview-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaview maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
