// SPDX-License-Identifier: MIT
// The window's whole platform layer at once, for code that uses several of its parts:
// the application object, the message boxes with their scripted answers, the file
// dialog and the forms' layout helpers. A unit that needs one part includes that one.
#pragma once

#include "application.h"
#include "file_dialog.h"
#include "layout.h"
#include "message_box.h"
