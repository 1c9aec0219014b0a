// Precompiled for the gateway and its tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <httplib.h>
#include <nlohmann/json.hpp>
