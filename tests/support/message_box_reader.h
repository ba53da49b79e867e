#pragma once

#include "modal_driver.h"

#include <QString>

// What an information box showed: its title, text and informative text.
struct BoxSeen
{
    QString title;
    QString text;
    QString informative;
};

// Reads the message box that comes up and closes it.
ModalDriver::Action read_box(ModalDriver *driver, BoxSeen *seen);
