#include "app/globals.h"

Song theSong;
