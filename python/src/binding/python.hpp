// The one include of the CPython API for the whole binding layer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
