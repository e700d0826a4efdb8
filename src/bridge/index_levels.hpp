#pragma once

// The former home of the index and date readers, kept for the two modules still including it.
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/index.hpp"
