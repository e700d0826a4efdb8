"""Analysis modules: each one is a compiled extension module installed beside this file."""
