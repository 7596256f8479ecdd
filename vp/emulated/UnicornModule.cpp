// The module that carries libunicorn.a: it holds no code of its own (see vp/CMakeLists.txt).
extern "C" {
int cpboot_unicorn_module = 0;
}
