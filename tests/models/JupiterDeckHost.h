#pragma once
// A host for a tape deck and the Jupiter Ace it plays into.
#include "models/JupiterTestSupport.h"
#include "models/ModelDeckHost.h"
#include "models/ace/Jupiter.h"

namespace jupitertest {

using JupiterDeckHost = modeltest::ModelDeckHost<Jupiter>;

}  // namespace jupitertest
