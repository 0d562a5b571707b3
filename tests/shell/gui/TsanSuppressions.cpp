// ThreadSanitizer cannot see how Qt synchronises: Qt is not instrumented and
// its mutexes are futexes, so what a blur worker hands to the GUI thread
// through Qt's event queue (the queued imageGenerated call with its image,
// and the deferred delete after QThread::finished) looks like a race, and so
// does the bookkeeping of Qt's own thread pool.
//
// Qt's core library is not excused as a whole: every worker's stack starts
// in it (QThread's thread entry, below run()), so that would hide every race
// of every worker. Its hand-over points are named instead. A Qt function shows up in
// a stack only where it calls our code or the tool's interceptors directly
// (the library keeps no frame pointers), so a race in our own code (a slot
// body, run(), a destructor's own members) keeps our frame on top and is
// still reported.
//
// The GUI library is excused as a whole: the image conversions it runs on
// Qt's thread pool and the raster engine a worker paints with live in
// functions the installed library has no symbols for, and no thread of ours
// starts in it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return
        // QThread's wait condition: signalled by the finishing worker,
        // destroyed with the thread object after wait() has returned.
        "race:QWaitCondition::~QWaitCondition\n"
        // The queued call: the event, its argument copies and the
        // connection's argument type list are made by the emitting worker
        // and read, destroyed or freed on the GUI thread after delivery.
        "race_top:QEvent::type\n"
        "race_top:qt_static_metacall\n"
        "race:QMetaType::destroy\n"
        "race:QCoreApplicationPrivate::sendPostedEvents\n"
        "race:QCoreApplication::removePostedEvents\n"
        "race:QObjectPrivate::Connection::~Connection\n"
        // The queue of posted events, grown by the posting worker under
        // Qt's lock and moved by the GUI thread while delivering.
        "race:QArrayData::allocate\n"
        // The worker reads its meta-object while emitting finished(); the
        // GUI thread deletes the object after wait() has returned.
        "race_top:::metaObject\n"
        "race_top:QScopedPointer<QObjectData\n"
        // Tasks and thread lists of Qt's global thread pool, kept under the
        // pool's lock.
        "race:QRunnable::create\n"
        "race:QThreadPoolPrivate::enqueueTask\n"
        "race:QListData::realloc_grow\n"
        "race:QListData::append\n"
        "race:QListData::detach_grow\n"
        "race:QListData::remove\n"
        // The pool's reset when the plug-in's init object goes: it frees the
        // list its finished workers appended to under the same lock.
        "race:QThreadPoolPrivate::reset\n"
        // The time zone that QTime::currentTime sets up in each worker:
        // glibc's own lock, which the tool does not see either.
        "race:tzset_internal\n"
        // A finished thread's dynamic TLS block (of a dlopen'ed plug-in),
        // freed by the loader and reused for a later thread's: the loader's
        // allocations are not instrumented.
        "race:_dl_deallocate_tls\n"
        "race:libQt5Gui.so\n"
        // GLib, which Qt's event dispatcher runs in every thread: its memory
        // slices and main contexts move between threads under its own futex
        // locks, which the tool does not see.
        "race:libglib-2.0.so\n";
}

// The longest access history: a pool thread's delete of a task the GUI thread
// queued (QRunnable::create) is otherwise now and then reported without the
// allocating stack, and then no name above matches.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "history_size=7"; }
