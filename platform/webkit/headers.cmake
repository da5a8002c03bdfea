# The web server kit's header, for the camera code in both builds (the cross
# build compiles against it; only a host build links the stand-in).
if(NOT TARGET webkit_headers)
    add_library(webkit_headers INTERFACE)
    target_include_directories(webkit_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
endif()
