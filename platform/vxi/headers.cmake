# The media library's headers, for the camera code in both builds (the cross
# build compiles against them; only a host build links the simulated library).
if(NOT TARGET vxi_headers)
    add_library(vxi_headers INTERFACE)
    target_include_directories(vxi_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
endif()
