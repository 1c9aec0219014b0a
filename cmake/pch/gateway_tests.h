// Precompiled for the gateway's tests (the test module pulls in Qt Core).
#pragma once

#include "gateway.h"

#include <QtCore/QtCore>
