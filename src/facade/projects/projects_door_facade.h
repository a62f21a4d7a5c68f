// The door of the projects room to the facade rooms below it: the headers there
// that the sources of the room use. A source of the room reaches what lies
// outside it only through its doors; the headers of the room include only what
// they declare with.
#pragma once

#include "facade/host/host_resource_provider.h"
#include "facade/observers/owner_observer.h"
#include "facade/texts/display_text.h"
