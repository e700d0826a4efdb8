#pragma once

// The former name of the argument checks, kept for the module still including it.
#include "bridge/arguments.hpp"
