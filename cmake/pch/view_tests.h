// Precompiled for the tests of screens.
#pragma once

#include "logic_tests.h"
#include "views.h"

#include <QtGui/QtGui>
#include <QtWidgets/QtWidgets>
