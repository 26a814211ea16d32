/*
 * Builds the importer's two-pane content and keeps it in step with a MacImporterViewModel. Clicks
 * go to the view model; its change handler calls fieldChanged, which updates the map, the
 * recordings list or the map previews where needed and then calls refresh to rewrite labels and
 * button states. A timer polls the store's change count and reloads the list when it moves. The
 * widgets must exist before the change handlers are set, since the handlers use them without null
 * checks.
 */
#include "velm/desktop/importer_view.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QShowEvent>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "velm/desktop/file_manager.h"
#include "velm/desktop/flow_layout.h"
#include "velm/desktop/qt_executor.h"
#include "velm/desktop/synced_list.h"
#include "velm/desktop/route_map_view.h"
#include "velm/desktop/symbols.h"
#include "velm/desktop/text_styles.h"
#include "velm/desktop/widgets.h"
#include "velm/installation/linux_wording.h"
#include "velm/sources/recording_file_importer.h"

namespace velm {

namespace {

using desktop::ButtonRole;
using desktop::makeButton;
using desktop::makeLabel;
using desktop::qs;
using desktop::SymbolLabel;
using desktop::TextStyle;
using Field = MacImporterViewModel::Field;

constexpr int kPanePadding = 24;

// Installs the layout on the parent widget. Margins are zero so that nested columns add no
// indentation of their own; a caller that wants padding sets it afterwards.
QVBoxLayout* column(QWidget* parent, int spacing) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Adds a new widget with its own column to `into` and hands the column back through `layout`. The
// two spacings stay separate: `into` keeps the distance between sections, `spacing` the distance
// inside this one.
QWidget* section(QVBoxLayout* into, int spacing, QVBoxLayout** layout) {
  auto* widget = new QWidget;
  *layout = column(widget, spacing);
  into->addWidget(widget);
  return widget;
}

// Reads the date as time since the Unix epoch, cuts it to whole milliseconds and converts it to
// the machine's time zone, so the same recording shows different clock times in different zones.
QDateTime dateTime(const Date& date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// The pointers refer to string literals, so a card can be copied freely and nothing has to be
// freed.
struct AccountCard {
  const char* title;
  const char* symbol;
  const char* message;
};

// The last case leaves the switch and shares the final return with values outside the enumeration,
// so a card comes back for whatever state is passed. There is no default label, which lets a
// compiler warn when a new state has no card.
AccountCard accountCard(CloudSyncAccountState state) {
  switch (state) {
    case CloudSyncAccountState::checking:
      return {"Checking iCloud", "icloud", "Checking whether this Mac can read synced Velm Walk recordings."};
    case CloudSyncAccountState::available:
      return {"iCloud Library Available", "checkmark.icloud.fill",
              "Synced recordings from iPhone and Apple Watch can appear here after iCloud finishes syncing."};
    case CloudSyncAccountState::noAccount:
      return {"iCloud Sign-In Needed", "person.crop.circle.badge.exclamationmark",
              "Sign in to iCloud on this Mac to load synced Velm Walk recordings. GPX import remains available."};
    case CloudSyncAccountState::restricted:
      return {"iCloud Sync Restricted", "lock.icloud",
              "This iCloud account is restricted, so synced recordings cannot load here. GPX import remains "
              "available."};
    case CloudSyncAccountState::temporarilyUnavailable:
      return {"iCloud Temporarily Unavailable", "exclamationmark.icloud",
              "iCloud is temporarily unavailable. Try again later, or use GPX import."};
    case CloudSyncAccountState::couldNotDetermine:
      break;
  }
  return {"iCloud Status Unknown", "questionmark.app",
          "The Mac could not determine iCloud availability. Check iCloud settings, or use GPX import."};
}

// Cancelling the dialog gives an empty string, which becomes no value; the choosers below report a
// cancel in the same way.
std::optional<std::filesystem::path> chooseVideoWithDialog(QWidget* parent) {
  const QString file = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Choose Video File"), QString(),
      QStringLiteral("MPEG-4 and QuickTime movies (*.mp4 *.m4v *.mov *.MP4 *.M4V *.MOV)"));
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

// exec runs a nested event loop, so timers such as the store poll keep firing while the picker is
// open. The choice is read before the dialog goes out of scope.
std::optional<desktop::LibraryChoice> pickLibraryVideoWithDialog(QWidget* parent) {
  desktop::LibraryPickerDialog dialog(mediaLibraryFolderFromEnvironment(), parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.choice();
}

// The first filter takes its patterns from the recording importer, so formats added there are
// offered here without a change to this dialog.
std::optional<std::filesystem::path> chooseGPXWithDialog(QWidget* parent) {
  const QString file = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Import GPX"), QString(),
      QStringLiteral("Recordings (%1);;GPX files (*.gpx);;XML files (*.xml);;All files (*)")
          .arg(QString::fromStdString(recordingFileNamePatterns())));
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

// Uses a dialog object instead of the static helper because the accept button gets its own label,
// which the helper cannot set.
std::optional<std::filesystem::path> chooseFolderWithDialog(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Choose where to create the .velmroute package."));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Create Package"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// The order matters: missing services get their defaults first, then the view model and the
// account status are made, then the panes, and only then the change handlers. The refresh calls at
// the end fill the widgets, which are built with empty or provisional texts.
MacImporterView::MacImporterView(ImporterWindowServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  // Each service the caller left empty gets the real dialog or file manager, so a caller can
  // replace single ones, for instance to run without dialogs.
  if (!services_.chooseGPXFile) services_.chooseGPXFile = chooseGPXWithDialog;
  if (!services_.chooseOutputFolder) services_.chooseOutputFolder = chooseFolderWithDialog;
  if (!services_.revealPackage) services_.revealPackage = desktop::revealInFileManager;
  if (!services_.chooseVideoFile) services_.chooseVideoFile = chooseVideoWithDialog;
  if (!services_.pickLibraryVideo) services_.pickLibraryVideo = pickLibraryVideoWithDialog;

  MacImporterViewModel::Collaborators collaborators;
  collaborators.chooseOutputFolder = [this] { return services_.chooseOutputFolder(this); };
  collaborators.revealPackage = services_.revealPackage;
  // Without a factory mapPreparer_ stays null, the view model gets no preparer from here, and
  // runningMapPreparations reports 0.
  if (services_.makeMapPreparer) {
    mapPreparer_ = std::make_shared<desktop::ThreadedMapBackgroundPreparer>(services_.makeMapPreparer);
    collaborators.mapBackgroundPreparer = mapPreparer_;
  }
  collaborators.executor = std::make_shared<desktop::QtExecutor>(this);
  collaborators.fileVideoReferenceLoader = services_.fileVideoReferenceLoader;
  collaborators.photosMetadataLoader = services_.photosMetadataLoader;
  viewModel_ = std::make_unique<MacImporterViewModel>(std::move(collaborators));
  cloudSyncStatus_ = services_.accountStatusProvider
                         ? std::make_unique<CloudSyncStatus>(services_.accountStatusProvider)
                         : std::make_unique<CloudSyncStatus>();

  // The size never changes, so the splitter only divides kWidth between the two panes, and the
  // main window's fixed-size constraint takes its measure from here.
  setFixedSize(kWidth, kHeight);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  outer->addWidget(split);

  leftScroll_ = new QScrollArea(split);
  leftScroll_->setFrameShape(QFrame::NoFrame);
  leftScroll_->setWidgetResizable(true);
  leftScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An always visible bar keeps the usable width of the pane the same whether or not the content
  // is taller than the window, so button rows do not wrap differently when a section grows.
  leftScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  leftScroll_->setMinimumWidth(360);
  // Has no parent until setWidget hands it to the scroll area, which owns it from then on.
  auto* left = new QWidget;
  buildLeftPane(left);
  leftScroll_->setWidget(left);

  auto* right = new QWidget(split);
  right->setMinimumWidth(460);
  buildRightPane(right);

  split->addWidget(leftScroll_);
  split->addWidget(right);
  // Left keeps its width and right takes extra room. The starting sizes add up to kWidth: 430 on
  // the left and the rest on the right.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({430, kWidth - 430});

  viewModel_->setChangeHandler([this](Field field) { fieldChanged(field); });
  cloudSyncStatus_->setChangeHandler([this](CloudSyncAccountState) {
    refreshAccount();
    refreshSynced();
  });
  // A click on a marker only sets the selection in the view model. The map itself is told about
  // the selection in fieldChanged, so selections made elsewhere take the same path.
  routeMap_->setSelectPoint([this](Uuid id) { viewModel_->selectRoutePoint(id); });
  syncedList_->setPreview([this](const WalkRecording& recording) { previewRecording(recording); });
  if (services_.store) {
    // Read before the first reload below: a change that lands between the two raises the count
    // above the stored value and is picked up by the next tick. Reading it afterwards would miss
    // such a change.
    storeChangeCount_ = services_.store->changeCount();
    storeTimer_ = new QTimer(this);
    connect(storeTimer_, &QTimer::timeout, this, [this] {
      const std::uint64_t count = services_.store->changeCount();
      // Most of the work is avoided here: an unchanged count means the recordings are not read
      // again.
      if (count == storeChangeCount_) return;
      storeChangeCount_ = count;
      reloadRecordings();
    });
    storeTimer_->start(services_.storePollMilliseconds);
  }
  reloadRecordings();
  refreshAccount();
  refreshMapBackgrounds();
  refresh();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and do not ask for the account state again.
void MacImporterView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The account state is asked for each time the window is shown.
  if (!event->spontaneous()) cloudSyncStatus_->refresh();
}

// Without a store, or when reading it fails, the list is emptied, and refreshSynced then switches
// to one of the empty-state pages. refreshSynced also marks the row of the loaded route again and
// adjusts the height to the new number of rows.
void MacImporterView::reloadRecordings() {
  std::vector<WalkRecording> recordings;
  if (services_.store) {
    if (auto list = services_.store->recordings()) recordings = std::move(list->recordings);
  }
  syncedModel_->setRecordings(std::move(recordings));
  refreshSynced();
}

void MacImporterView::refreshAccount() {
  const AccountCard card = accountCard(cloudSyncStatus_->accountState());
  accountTitle_->setText(QString::fromUtf8(card.title));
  accountTitle_->setSymbol(card.symbol);
  accountMessage_->setText(QString::fromUtf8(card.message));
}

// Picks one of three pages: the list as soon as there is a recording, whatever the account state;
// otherwise the waiting page when the account is available, and the page pointing to GPX import in
// all other states. It depends on the route, the recordings and the account, so it has to run
// after a change to any of them.
void MacImporterView::refreshSynced() {
  const std::optional<RoutePreview>& route = viewModel_->routePreview();
  syncedModel_->setSelectedID(route ? std::optional<Uuid>(route->id) : std::nullopt);
  if (!syncedModel_->recordings().empty()) {
    syncedStack_->setCurrentWidget(syncedList_);
  } else if (cloudSyncStatus_->accountState() == CloudSyncAccountState::available) {
    syncedStack_->setCurrentWidget(waitingState_);
  } else {
    syncedStack_->setCurrentWidget(noWalksState_);
  }
  // The stack is as tall as the page it shows.
  syncedStack_->setFixedHeight(syncedStack_->currentWidget()->sizeHint().height());
}

// Works on a copy, so the points are read into `full` and the list's own recording stays light. If
// reading them fails, the error is reported and the route loaded before stays in place. Without a
// store the recording is passed on as it is.
void MacImporterView::previewRecording(const WalkRecording& recording) {
  // The list holds recordings without their points; the store reads them
  // now.
  WalkRecording full = recording;
  if (services_.store) {
    if (auto loaded = services_.store->loadStoredPoints(full); !loaded) {
      viewModel_->reportFailure(loaded.error());
      return;
    }
  }
  viewModel_->loadSyncedRecording(full);
}

// A cancelled dialog is still passed on, as the view model's own cancellation error, so the view
// model decides what it means for the pairing. chooseLibraryVideo differs: there a cancel returns
// without telling the view model.
void MacImporterView::chooseVideoFile() {
  std::optional<std::filesystem::path> file = services_.chooseVideoFile(this);
  if (!file) {
    viewModel_->importVideoFile(Unexpected(MacImporterViewModel::chooserCancelledError()));
    return;
  }
  // The view model takes a list of files, as a file chooser might return several; this dialog
  // gives exactly one.
  viewModel_->importVideoFile(std::vector<std::filesystem::path>{*file});
}

void MacImporterView::chooseLibraryVideo() {
  std::optional<desktop::LibraryChoice> choice = services_.pickLibraryVideo(this);
  if (!choice) return;
  // Choosing the video that is already paired starts nothing.
  const auto& current = viewModel_->selectedPhotosVideoReference();
  if (current && current->itemIdentifier == choice->identifier) return;
  viewModel_->selectPhotosVideo(choice->identifier, choice->contentTypes);
}

MacImporterView::~MacImporterView() {
  // Running map preparations stop and their results are dropped before the
  // view model goes.
  viewModel_->setChangeHandler({});
  mapPreparer_.reset();
}

// Counts preparations whose result has not been delivered yet, which includes those already
// finished on their thread.
std::size_t MacImporterView::runningMapPreparations() const {
  return mapPreparer_ ? mapPreparer_->runningCount() : 0;
}

// Creates the left pane's widgets from top to bottom and connects the buttons. `s` points to the
// column of the section being built and is replaced by each section call. Widgets are created with
// `pane` as parent, and adding them to a section's layout moves them to that section's widget.
// Texts and enabled states that depend on the view model are left to refresh.
void MacImporterView::buildLeftPane(QWidget* pane) {
  auto* layout = column(pane, 20);
  layout->setContentsMargins(kPanePadding, kPanePadding, kPanePadding, kPanePadding);
  QVBoxLayout* s = nullptr;

  // Header.
  section(layout, 8, &s);
  auto* title = makeLabel(QStringLiteral("Velm Walk Importer"), TextStyle::title, pane);
  title->setFont(desktop::textStyleFont(TextStyle::title, true));
  s->addWidget(title);
  s->addWidget(makeLabel(QStringLiteral("Create route packages from synced walks or Velm Walk GPX exports."),
                         TextStyle::body, pane, true));

  // Account card.
  section(layout, 8, &s);
  accountTitle_ = new SymbolLabel("icloud", QStringLiteral("Checking iCloud"), TextStyle::headline, pane);
  accountMessage_ = makeLabel(QStringLiteral("Checking whether this Mac can read synced Velm Walk recordings."),
                              TextStyle::body, pane, true, true);
  s->addWidget(accountTitle_);
  s->addWidget(accountMessage_);

  // Synced recordings.
  section(layout, 12, &s);
  s->addWidget(makeLabel(QStringLiteral("Synced Recordings"), TextStyle::headline, pane));
  syncedStack_ = new QStackedWidget(pane);
  s->addWidget(syncedStack_);
  // The view owns the model and the stack owns the list view, so the list can keep a plain pointer
  // to the model.
  syncedModel_ = new desktop::SyncedRecordingsModel(services_.distanceFormat, this);
  syncedList_ = new desktop::SyncedRecordingsView(syncedModel_, syncedStack_);
  waitingState_ = desktop::makeEmptyState(
      "icloud.and.arrow.down", QStringLiteral("Waiting for Synced Walks"),
      QStringLiteral("Recordings appear here after iPhone or Apple Watch finishes syncing through iCloud."),
      syncedStack_);
  noWalksState_ = desktop::makeEmptyState("point.topleft.down.curvedto.point.bottomright.up",
                                          QStringLiteral("No Synced Walks Loaded"),
                                          QStringLiteral("Use GPX import below while iCloud recordings are unavailable."),
                                          syncedStack_);
  waitingState_->setMinimumHeight(160);
  noWalksState_->setMinimumHeight(160);
  syncedStack_->addWidget(syncedList_);
  syncedStack_->addWidget(waitingState_);
  syncedStack_->addWidget(noWalksState_);

  // Video pairing.
  section(layout, 12, &s);
  s->addWidget(makeLabel(QStringLiteral("Video Pairing"), TextStyle::headline, pane));
  videoMessage_ = makeLabel(QStringLiteral("Select a Photos video to pair it with the loaded route."),
                            TextStyle::body, pane, true, true);
  s->addWidget(videoMessage_);
  {
    auto* holder = new QWidget(pane);
    auto* row = new desktop::FlowLayout(holder);
    photosVideoButton_ = makeButton("photo.on.rectangle", QStringLiteral("Choose Photos Video"), pane);
    videoFileButton_ = makeButton("film", QStringLiteral("Choose Video File"), pane);
    clearVideoButton_ = makeButton("xmark.circle", QStringLiteral("Clear"), pane);
    clearVideoButton_->setFlat(true);
    row->addWidget(photosVideoButton_);
    row->addWidget(videoFileButton_);
    row->addWidget(clearVideoButton_);
    s->addWidget(holder);
    connect(photosVideoButton_, &QPushButton::clicked, this, &MacImporterView::chooseLibraryVideo);
    connect(videoFileButton_, &QPushButton::clicked, this, &MacImporterView::chooseVideoFile);
    // The window's picker forgets its selection itself (it keeps none).
    connect(clearVideoButton_, &QPushButton::clicked, this, [this] { viewModel_->clearVideo(); });
  }

  // Map background.
  section(layout, 12, &s);
  s->addWidget(makeLabel(QStringLiteral("Map Background"), TextStyle::headline, pane));
  // Stays empty here: refreshMapBackgrounds puts a freshly built widget into it each time the
  // prepared maps change.
  mapPreviewLayout_ = new QVBoxLayout;
  mapPreviewLayout_->setContentsMargins(0, 0, 0, 0);
  s->addLayout(mapPreviewLayout_);
  {
    auto* holder = new QWidget(pane);
    auto* row = new desktop::FlowLayout(holder);
    prepareMapButton_ = makeButton("map", QStringLiteral("Prepare Map"), pane);
    prepareSegmentsButton_ = makeButton("square.stack.3d.up", QStringLiteral("Prepare Segmented Maps"), pane);
    prepareSegmentsButton_->setToolTip(
        QStringLiteral("Create overlapping map images with no more than 100 route points each."));
    busyIndicator_ = new QProgressBar(pane);
    // Equal minimum and maximum put the bar into Qt's busy mode, which shows movement without a
    // percentage; refresh shows it only while maps are being prepared.
    busyIndicator_->setRange(0, 0);
    busyIndicator_->setTextVisible(false);
    busyIndicator_->setFixedSize(36, 8);
    busyIndicator_->setAccessibleName(QStringLiteral("Preparing maps"));
    routeOnlyButton_ = makeButton("xmark.circle", QStringLiteral("Use Route Only"), pane);
    routeOnlyButton_->setFlat(true);
    // refresh hides the segment button and the busy bar when they do not apply. FlowLayout skips
    // hidden widgets, so the remaining buttons close up without a gap.
    row->addWidget(prepareMapButton_);
    row->addWidget(prepareSegmentsButton_);
    row->addWidget(busyIndicator_);
    row->addWidget(routeOnlyButton_);
    s->addWidget(holder);
    connect(prepareMapButton_, &QPushButton::clicked, this, [this] { viewModel_->prepareMap(); });
    connect(prepareSegmentsButton_, &QPushButton::clicked, this, [this] { viewModel_->prepareSegmentedMaps(); });
    connect(routeOnlyButton_, &QPushButton::clicked, this, [this] { viewModel_->removePreparedMapBackgrounds(); });
  }

  // Status panel.
  {
    QFrame* panel = desktop::makePanel(pane, QStringLiteral("statusPanel"));
    auto* p = column(panel, 12);
    p->setContentsMargins(16, 16, 16, 16);
    statusTitle_ = new SymbolLabel("", QString(), TextStyle::headline, panel);
    statusMessage_ = makeLabel(QString(), TextStyle::body, panel, true, true);
    packagePath_ = makeLabel(QString(), TextStyle::callout, panel, true, true);
    // Set afterwards because makeLabel has no option for the fixed-pitch family. The height limit
    // below is computed from this font, so it has to come after this line.
    packagePath_->setFont(desktop::textStyleFont(TextStyle::callout, false, true));
    packagePath_->setWordWrap(true);
    // Room for two lines: with a line spacing of 17 the limit is 17 * 2 + 2 = 36. A long path
    // therefore cannot push the buttons below it further down.
    packagePath_->setMaximumHeight(QFontMetrics(packagePath_->font()).lineSpacing() * 2 + 2);
    p->addWidget(statusTitle_);
    p->addWidget(statusMessage_);
    p->addWidget(packagePath_);
    layout->addWidget(panel);
  }

  // Actions.
  {
    auto* holder = new QWidget(pane);
    auto* row = new desktop::FlowLayout(holder);
    importButton_ = makeButton("doc.badge.plus", QStringLiteral("Import GPX"), pane, ButtonRole::prominent);
    createButton_ = makeButton("shippingbox", QStringLiteral("Create Package"), pane);
    revealButton_ = makeButton("arrow.up.forward.app", QStringLiteral("Reveal Package"), pane);
    row->addWidget(importButton_);
    row->addWidget(createButton_);
    row->addWidget(revealButton_);
    layout->addWidget(holder);
    connect(importButton_, &QPushButton::clicked, this, &MacImporterView::chooseGPX);
    connect(createButton_, &QPushButton::clicked, this, &MacImporterView::createPackage);
    connect(revealButton_, &QPushButton::clicked, this, [this] { viewModel_->revealPackage(); });
  }
  // Takes the spare height when the content is shorter than the pane, so the sections stay
  // together at the top.
  layout->addStretch();
}

// Creates the title row, the map, the info row and the point editor. Everything except the map
// starts without route data; refresh fills it in and hides the counts, info row and editor while
// no route is loaded.
void MacImporterView::buildRightPane(QWidget* pane) {
  auto* layout = column(pane, 12);
  layout->setContentsMargins(kPanePadding, kPanePadding, kPanePadding, kPanePadding);

  // Title row.
  {
    auto* row = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    routeTitle_ = makeLabel(QString(), TextStyle::title2, pane, false, false, true);
    routeTitle_->setFont(desktop::textStyleFont(TextStyle::title2, true));
    routeSource_ = makeLabel(QString(), TextStyle::body, pane, true, false, true);
    titles->addWidget(routeTitle_);
    titles->addWidget(routeSource_);
    row->addLayout(titles, 1);
    // A widget of its own around both labels, so that refresh can hide them with one call.
    routeCounts_ = new QWidget(pane);
    auto* counts = column(routeCounts_, 4);
    pointCount_ = makeLabel(QString(), TextStyle::callout, routeCounts_, false, false, true);
    routeDuration_ = makeLabel(QString(), TextStyle::caption, routeCounts_, true, false, true);
    pointCount_->setAlignment(Qt::AlignRight);
    routeDuration_->setAlignment(Qt::AlignRight);
    counts->addWidget(pointCount_);
    counts->addWidget(routeDuration_);
    counts->addStretch();
    row->addWidget(routeCounts_, 0, Qt::AlignTop);
    layout->addLayout(row);
  }

  // The tile loader is only borrowed from the services; the view does not delete it.
  routeMap_ = new RoutePreviewMapView(services_.tiles, pane);
  // The only item with a stretch factor, so the map gets the height that the rows around it leave
  // over.
  layout->addWidget(routeMap_, 1);

  // Info row.
  infoRow_ = new QWidget(pane);
  {
    auto* row = new QHBoxLayout(infoRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    distanceLabel_ = new SymbolLabel("point.topleft.down.curvedto.point.bottomright.up", {}, TextStyle::caption, infoRow_);
    sourceLabel_ = new SymbolLabel("record.circle", {}, TextStyle::caption, infoRow_);
    modeLabel_ = new SymbolLabel("figure.walk", {}, TextStyle::caption, infoRow_);
    removedLabel_ = new SymbolLabel("scissors", {}, TextStyle::caption, infoRow_);
    for (SymbolLabel* label : {distanceLabel_, sourceLabel_, modeLabel_, removedLabel_}) {
      desktop::setSecondary(label);
      row->addWidget(label);
    }
    row->addStretch();
  }
  layout->addWidget(infoRow_);

  // Point editor.
  pointEditor_ = desktop::makePanel(pane, QStringLiteral("pointEditor"));
  {
    auto* row = new QHBoxLayout(pointEditor_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    pointTitle_ = makeLabel(QString(), TextStyle::headline, pointEditor_);
    pointCoordinates_ = makeLabel(QString(), TextStyle::caption, pointEditor_, true);
    pointTime_ = makeLabel(QString(), TextStyle::caption, pointEditor_, true);
    texts->addWidget(pointTitle_);
    texts->addWidget(pointCoordinates_);
    texts->addWidget(pointTime_);
    // The texts take the spare width, which keeps both buttons at the right edge whatever the
    // length of the texts.
    row->addLayout(texts, 1);
    deleteButton_ = makeButton("trash", QStringLiteral("Delete Point"), pointEditor_, ButtonRole::destructive);
    resetButton_ = makeButton("arrow.counterclockwise", QStringLiteral("Reset Route"), pointEditor_);
    row->addWidget(deleteButton_, 0, Qt::AlignVCenter);
    row->addWidget(resetButton_, 0, Qt::AlignVCenter);
    connect(deleteButton_, &QPushButton::clicked, this, [this] { viewModel_->deleteSelectedRoutePoint(); });
    connect(resetButton_, &QPushButton::clicked, this, [this] { viewModel_->resetRoute(); });
  }
  layout->addWidget(pointEditor_);
}

// Called by the view model for each changed field. The switch covers what refresh does not touch:
// the map's route and selection, the marked row in the list, and the map previews, which are
// costly to rebuild. refresh then runs for each field, including those without a case, so a new
// field needs a case only if it affects one of these parts.
void MacImporterView::fieldChanged(Field field) {
  switch (field) {
    case Field::routePreview:
      routeMap_->setRoute(viewModel_->routePreview());
      // The marked row follows the id of the loaded route, so the list has to be updated along
      // with the map.
      refreshSynced();
      break;
    case Field::selectedRoutePointID:
      routeMap_->setSelectedPointID(viewModel_->selectedRoutePointID());
      break;
    // Both fields lead to the same rebuild because the preview area shows either the segments or
    // the single map, and a change to one can switch between them.
    case Field::preparedMapBackground:
    case Field::preparedMapBackgrounds:
      refreshMapBackgrounds();
      break;
    default:
      break;
  }
  refresh();
}

// Rewrites the labels and button states from the view model without looking at what changed, so it
// can be called at any time and repeated calls give the same result. It relies on the view model
// for the rules on what is allowed and decides nothing about them itself.
void MacImporterView::refresh() {
  const MacImporterViewModel& model = *viewModel_;
  const std::optional<RoutePreview>& route = model.routePreview();

  // Video pairing.
  videoMessage_->setText(qs(model.videoPairingMessage()));
  clearVideoButton_->setEnabled(model.hasSelectedVideo());

  // Map background buttons.
  prepareMapButton_->setEnabled(model.canPrepareMap());
  prepareSegmentsButton_->setVisible(model.showsPrepareSegmentedMaps());
  prepareSegmentsButton_->setEnabled(model.canPrepareSegmentedMaps());
  busyIndicator_->setVisible(model.isPreparingMapBackground());
  routeOnlyButton_->setEnabled(model.canUseRouteOnly());

  // Status panel.
  statusTitle_->setText(qs(model.statusTitle()));
  statusTitle_->setSymbol(model.statusSystemImage());
  // Hidden as well as emptied when there is no message, because an empty label would still take up
  // a line and spacing in the panel.
  statusMessage_->setVisible(model.statusMessage().has_value());
  statusMessage_->setText(model.statusMessage() ? qs(*model.statusMessage()) : QString());
  packagePath_->setVisible(model.packageURL().has_value());
  packagePath_->setText(model.packageURL() ? QString::fromStdString(model.packageURL()->string()) : QString());

  // Actions.
  createButton_->setEnabled(model.canCreatePackage());
  revealButton_->setEnabled(model.canRevealPackage());

  // Right pane.
  routeTitle_->setText(route ? qs(route->title) : QStringLiteral("Route Preview"));
  routeSource_->setText(route ? qs(route->sourceDescription) : QStringLiteral("Load a GPX file or synced recording."));
  routeCounts_->setVisible(route.has_value());
  infoRow_->setVisible(route.has_value());
  pointEditor_->setVisible(route.has_value());
  if (route) {
    // Comes from the original package, so duration and distance stay those of the recording after
    // points are deleted, while the point count follows the edited route.
    const Manifest& manifest = route->originalPackage.manifest;
    pointCount_->setText(QStringLiteral("%1 pts").arg(route->routePoints.size()));
    routeDuration_->setText(qs(formatPositionalDuration(manifest.durationSeconds)));
    distanceLabel_->setText(manifest.distanceMeters
                                ? qs(formatDistance(*manifest.distanceMeters, services_.distanceFormat))
                                : QStringLiteral("Distance unavailable"));
    // Each source value other than "appleWatch" is shown as iPhone.
    sourceLabel_->setText(manifest.recordingSource == "appleWatch" ? QStringLiteral("Apple Watch")
                                                                   : QStringLiteral("iPhone"));
    const bool videoWalk = manifest.mode == "videoWalk";
    modeLabel_->setText(videoWalk ? QStringLiteral("Video Walk") : QStringLiteral("Walk"));
    modeLabel_->setSymbol(videoWalk ? "video.fill" : "figure.walk");
    // Example: 120 original points with 117 left gives "3 removed". Both sizes are unsigned, so
    // the difference is meaningful only while the edited route is the shorter one, and the label
    // is hidden unless that holds.
    const std::size_t removed = route->originalPoints.size() - route->routePoints.size();
    removedLabel_->setVisible(route->routePoints.size() < route->originalPoints.size());
    removedLabel_->setText(QStringLiteral("%1 removed").arg(removed));

    // Looks the selected point up in the current route each time, so having no selection and
    // having one that matches no point both end in the hint below.
    if (auto point = route->findRoutePoint(model.selectedRoutePointID())) {
      const QLocale locale;
      // The index counts from 0 and the title from 1, so index 0 reads "Point 1".
      pointTitle_->setText(QStringLiteral("Point %1").arg(point->sourceIndex + 1));
      // Five decimals of latitude are steps of about one metre. The decimal sign follows the
      // locale, so with a decimal comma a pair reads like "52,51630, 13,37770".
      pointCoordinates_->setText(locale.toString(point->packagePoint.latitude, 'f', 5) + QStringLiteral(", ") +
                                 locale.toString(point->packagePoint.longitude, 'f', 5));
      pointTime_->setText(locale.toString(dateTime(point->packagePoint.timestamp).time(), QLocale::ShortFormat));
      pointTime_->setVisible(true);
    } else {
      pointTitle_->setText(QStringLiteral("No Point Selected"));
      pointCoordinates_->setText(
          QStringLiteral("Select a point marker on the map to remove it from the pending export."));
      pointTime_->setVisible(false);
    }
  }
  deleteButton_->setEnabled(model.canDeletePoint());
  resetButton_->setEnabled(model.canResetRoute());
}

// Throws the old preview away and builds a new one. Segments come first, then the single map, then
// a hint when there is neither or when the single image cannot be decoded. It needs
// mapPreviewLayout_, so buildLeftPane must have run.
void MacImporterView::refreshMapBackgrounds() {
  if (mapPreview_) {
    mapPreviewLayout_->removeWidget(mapPreview_);
    delete mapPreview_;
    mapPreview_ = nullptr;
  }
  const MacImporterViewModel& model = *viewModel_;
  mapPreview_ = new QWidget;
  auto* layout = column(mapPreview_, 4);
  // Gives a null image for data Qt cannot decode; both branches below check for that before
  // drawing.
  auto decode = [](const Bytes& png) {
    return QImage::fromData(png.data(), static_cast<int>(png.size()));
  };
  if (!model.preparedMapBackgrounds().empty()) {
    auto* scroll = new QScrollArea(mapPreview_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setAccessibleName(QStringLiteral("Prepared map segment previews"));
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const PreparedMapBackground& segment : model.preparedMapBackgrounds()) {
      const QImage image = decode(segment.imageData);
      // A segment that cannot be decoded gets no picture, but it still counts in the number shown
      // under the strip.
      if (image.isNull()) continue;
      auto* item = new QWidget(strip);
      auto* itemLayout = column(item, 4);
      auto* picture = new QLabel(item);
      const qreal ratio = devicePixelRatioF();
      // Scales to physical pixels and then tells the pixmap its ratio, which keeps it sharp on
      // dense screens. At ratio 2 the box is 440 x 248 pixels, so a square image becomes 248 x 248
      // and appears as 124 x 124.
      QPixmap pixmap = QPixmap::fromImage(
          image.scaled(QSize(220, 124) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      pixmap.setDevicePixelRatio(ratio);
      picture->setPixmap(pixmap);
      // Gives each picture the same box, so images of other proportions are centred in it and the
      // file names below line up.
      picture->setFixedSize(220, 124);
      picture->setAlignment(Qt::AlignCenter);
      picture->setAccessibleName(qs(segment.metadata.filename));
      auto* name = makeLabel(qs(segment.metadata.filename), TextStyle::caption, item);
      name->setFont(desktop::textStyleFont(TextStyle::caption, false, true));
      itemLayout->addWidget(picture);
      itemLayout->addWidget(name);
      row->addWidget(item);
    }
    row->addStretch();
    scroll->setWidget(strip);
    // The vertical bar is switched off, so the area must be tall enough for the whole strip plus
    // the horizontal bar: a strip of 150 and a bar of 14 need 164. Measured after the items are
    // added, because the strip's size hint depends on them.
    scroll->setFixedHeight(strip->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(scroll);
    layout->addWidget(makeLabel(QStringLiteral("%1 map segments will be stored with both Light and Dark images.")
                                    .arg(model.preparedMapBackgrounds().size()),
                                TextStyle::caption, mapPreview_, true));
  } else if (model.preparedMapBackground() && !decode(model.preparedMapBackground()->imageData).isNull()) {
    const QImage image = decode(model.preparedMapBackground()->imageData);
    auto* picture = new QLabel(mapPreview_);
    const qreal ratio = devicePixelRatioF();
    // Same scaling as for the segments with a larger box, and without a fixed label size. At ratio
    // 2 a 2000 x 1000 image is limited by the height of 320, becomes 640 x 320 pixels and appears
    // as 320 x 160.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(QSize(382, 160) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    picture->setPixmap(pixmap);
    picture->setAccessibleName(QStringLiteral("Prepared map background preview"));
    layout->addWidget(picture);
    layout->addWidget(makeLabel(qs(installation::linuxWording("Light and Dark maps will be stored in the package. "
                                                             "Choose Map Appearance in Final Cut Pro.")),
                                TextStyle::caption, mapPreview_, true));
  } else {
    layout->addWidget(makeLabel(
        QStringLiteral("Prepare Light and Dark maps for the plugin, or export the transparent route-only overlay."),
        TextStyle::body, mapPreview_, true));
  }
  mapPreviewLayout_->addWidget(mapPreview_);
  // The widget was made without a parent and joins a window that may already be on screen, so it
  // is shown explicitly.
  mapPreview_->show();
}

// Entry point for both the chooser and a file named on the command line; the latter arrives before
// the window is shown.
void MacImporterView::importGPX(const std::filesystem::path& file) {
  viewModel_->importGPX(std::vector<std::filesystem::path>{file});
}

void MacImporterView::chooseGPX() {
  // Cancelling leaves everything as it was, and the view model is not told.
  if (auto file = services_.chooseGPXFile(this)) importGPX(*file);
}

void MacImporterView::createPackage() {
  // No folder is passed: the view model has the folder chooser among its collaborators. A returned
  // error is handed back to the view model, so that it reaches the user through the same status
  // texts as other failures.
  if (auto created = viewModel_->createPackage(); !created) viewModel_->reportFailure(created.error());
}

}  // namespace velm
