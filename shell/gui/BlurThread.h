#pragma once
// The background of a full-screen page: a snapshot of the screen, washed out,
// blurred and sometimes darkened by a gradient, made on a worker thread.
//
// A worker is made per page opening with a copy of the snapshot and started at
// once; it delivers the image through imageGenerated(QImage), which the owner
// connects to the page's setBackground(QImage) (a queued call on the GUI
// thread). The object lives on the GUI thread and deletes itself there once
// its thread has finished. Whoever destroys what a worker's result might reach
// (a page, the editor, the library) first calls waitForWorkers().

#include <QImage>
#include <QThread>

#include "platform/Random.h"

class BlurThread : public QThread {
    Q_OBJECT
public:
    // Takes a copy of image, which may be null (no page was open before).
    explicit BlurThread(const QImage& image);
    ~BlurThread() override;

    // Blocks until every worker of the process has finished its run().
    static void waitForWorkers();
    // Workers that exist (running, or finished and not yet deleted).
    static int workerCount();

signals:
    void imageGenerated(QImage image);

protected:
    void run() override;

private:
    QImage image;
};

// The whole processing: desaturates, blurs with blurImage and, for one draw in
// six each, paints a diagonal linear or a centred radial black gradient over
// it. random is the caller's own generator.
QImage makePageBackground(QImage image, rux::platform::Random& random);

// Blurs a 32-bit image in place with a 5 x 5 disc kernel into a
// non-premultiplied ARGB image. The output word holds the blurred red, green,
// blue and alpha of the source in its bits 24-31, 16-23, 8-15 and 0-7: dark
// areas turn transparent and opaque areas blue, which is the page look.
// Images that are empty or not 4 bytes a pixel are left as they are.
void blurImage(QImage& image);
