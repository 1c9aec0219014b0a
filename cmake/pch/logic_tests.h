// Precompiled for the tests of logic. Every test includes the test module,
// which pulls in all of Qt Core; the test module itself stays out, since its
// macros name each test's own folder.
#pragma once

#include "logic.h"

#include <QtCore/QtCore>
#include <QtNetwork/QtNetwork>

#include <httplib.h>
