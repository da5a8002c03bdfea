# Cross builds: the web server kit as a link-only stand-in made from our
# header, so that a kit call missing on the target fails the link.
include(${CMAKE_CURRENT_LIST_DIR}/headers.cmake)
ipcam_link_stub(webkit_stub OUTPUT_NAME webkit HEADERS ${CMAKE_CURRENT_LIST_DIR}/include/webs.h)
