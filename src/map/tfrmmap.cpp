/*
 * Sets the base view's window title; the view draws nothing itself.
 */
#include "map/tfrmmap.h"

Tfrmmap::Tfrmmap(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("地图"));
}

Tfrmmap::~Tfrmmap() = default;
