// The reference for the console's start: a bare Qt program that shows one
// dialog with a few buttons and an edit, and nothing else.
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  QDialog dialog;
  dialog.setWindowTitle("Bare Dialog");
  auto *layout = new QVBoxLayout(&dialog);
  for (const char *caption : {"One", "Two", "Three", "Four", "Five"}) layout->addWidget(new QPushButton(caption));
  layout->addWidget(new QPlainTextEdit);
  dialog.show();
  return application.exec();
}
