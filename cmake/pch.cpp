// The unit that owns a shared precompiled header (orvik_pch in cmake/orvik.cmake).
