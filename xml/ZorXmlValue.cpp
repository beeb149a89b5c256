#include "ZorXmlValue.h"
