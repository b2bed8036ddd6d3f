// The module functions' method-table entries, each defined beside its function (see
// binding/entry.hpp for how to make one). module.cpp adds them in the order of its table.
#pragma once

#include "binding/python.hpp"

namespace kvd::py {

extern PyMethodDef kRunQuantumWalkDef;
extern PyMethodDef kSolveMaxcutQaoaDef;
extern PyMethodDef kRunVqeDef;
extern PyMethodDef kQuantumWalkCentralityDef;
extern PyMethodDef kQuantumWalkAnomalyScoreDef;
extern PyMethodDef kQuantumWalkConnectivityDef;
extern PyMethodDef kSolveMaxcutQaoaAdvancedDef;

}  // namespace kvd::py
