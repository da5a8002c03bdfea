# Cross builds: the vendor's media library as a link-only stand-in made from
# our headers (the sensor objects included), so that the camera code links
# for the target and a call the library lacks fails the build.
include(${CMAKE_CURRENT_LIST_DIR}/headers.cmake)
file(GLOB vxi_stub_headers ${CMAKE_CURRENT_LIST_DIR}/include/vxi_*.h)
list(FILTER vxi_stub_headers EXCLUDE REGEX "vxi_sim\\.h$")  # the simulation's test calls
ipcam_link_stub(vxi_stub OUTPUT_NAME vxi HEADERS ${vxi_stub_headers})
add_library(vxi_platform INTERFACE)
target_link_libraries(vxi_platform INTERFACE vxi_stub)
