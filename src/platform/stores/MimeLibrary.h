#pragma once

#include <QString>

// gmime, the MIME parser of the mail stores, is opened on first use (MimeLibrary.cpp). True once
// it is open; the first call opens it.
bool MimeLibraryLoaded();
// Why it could not be opened (the loader's words); empty when it was.
QString MimeLibraryError();

// GObject's routines for gmime's objects, taken from the GObject library that gmime loads: the
// program itself is not linked against GObject. `type` is a GType.
void MimeObjectUnref(void* object);
bool MimeObjectIsA(const void* object, unsigned long type);
