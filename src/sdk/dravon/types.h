// The data objects of the manager's SOAP interface that this SDK speaks: the service
// content and session records, the property collector's selection records and update
// records, and the records of the managed objects that the inventory reads. Field
// names follow the wire (upper-camel here, lower-camel on the wire, given as each
// field's XML name); every record carries its type name for %T and its fields in
// the record description, which the SOAP codec reads as well.
//
// A field absent from a reply keeps its zero value. Values whose wire type is only
// known at run time (a property's `val`, a task's result, a port setting's VLAN)
// are AnyValue.
//
// The records live by family in types_*.h; include the family a unit uses.
#pragma once

#include "sdk/dravon/types_core.h"
#include "sdk/dravon/types_compute.h"
#include "sdk/dravon/types_storage.h"
#include "sdk/dravon/types_pool.h"
#include "sdk/dravon/types_vm.h"
#include "sdk/dravon/types_network.h"
