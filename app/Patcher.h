// KAPatcher: the patch-cord editor of the voice's modulation matrix.
#pragma once

#include "app/Outlet.h"
#include "core/Geometry.h"
#include "core/Signal.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

// Cords run from input ports (KAOutlet, one per modulation source) to output dials (one per
// destination). The "matrix" property (inputs as columns, outputs as rows, 1 where a cord joins
// them) becomes cords; every change of connections made with the mouse or the keyboard goes out
// as a whole new matrix in a "change_property" action. Users draw a cord out of a port onto a
// dial, pick cords (repeated clicks cycle through cords lying on top of each other), move either
// end of the selected cords by its handle, drop an end on empty space to remove the cord, select
// with a rubber band (shift adds) and delete the selection with the delete or backspace key.
//
// The ports and dials are not owned: they are held through safe pointers, so a port or dial
// torn down before the patcher is simply treated as missing.
class KAPatcher : public juce::Component,
                  public KAWidget,
                  public KAOutlet::Listener,
                  public juce::Timer
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x1008900
    };
    // Ports and dials beyond this index are refused; the product has 14 and 31.
    static constexpr int kMaxIndex = 256;
    static constexpr int kTimerIntervalMs = 100;

    // One cord. Shared: the cord list owns it, drags hold it too, handles only watch it.
    class KAPatchCord
    {
    public:
        int inputIndex = 0;  // 1 .. input count; 0 while the input end hangs free
        int outputIndex = 0; // 1 .. output count; 0 while the output end hangs free
        int triggerFlag = 1; // set: drawn with an arrowhead at the output end
        // The last non-zero input; it chooses the cord's lane, also while its input end moves.
        int lastInputIndex = 0;
        juce::Colour cordColour{0xFF808080};
        juce::Colour secondColour{0xFF808080};
        Vec2 startPoint;
        Vec2 endPoint;
        KARect inputSquare;
        KARect outputSquare;
        std::vector<Vec2> points;
        juce::Path path;
        // False while another cord already joins the same input and output: not drawn, and
        // discarded when its drag ends.
        bool distinct = true;
        bool selected = false;

        void draw(juce::Graphics& g, float gridUnit, juce::Colour background) const;
        void drawGlow(juce::Graphics& g, float gridUnit, juce::Colour colour) const;
        bool hitTest(const Vec2& p) const;
        bool intersects(const KARect& r) const;
        void updateHandleRects(float unit);
        // The end square of an end (0 input, 1 output) and the index at that end.
        const KARect& squareAt(int end) const { return end == 0 ? inputSquare : outputSquare; }
        int indexAt(int end) const { return end == 0 ? inputIndex : outputIndex; }
    };

    // A grip on one end of the selected cords that meet at one port or dial.
    class KAHandle
    {
    public:
        juce::Colour outlineColour;
        juce::Colour fillColour;
        int index = 0; // the input or output index it stands for
        int end = 0;   // 0 input end, 1 output end
        KARect square;
        bool cross = false; // drawn as a cross while the dragged end is connected to nothing
        std::weak_ptr<KAPatchCord> cord;

        void draw(juce::Graphics& g, float gridUnit) const;
        // Takes the square of its cord's end, while the cord exists.
        void updateRect();
        bool contains(const Vec2& p) const;
    };

    using CordPtr = std::shared_ptr<KAPatchCord>;
    using HandlePtr = std::shared_ptr<KAHandle>;

    explicit KAPatcher(KAWidgetContainer* parent);
    ~KAPatcher() override;

    // Registers a port or a dial under a 1-based index; 0, negative indices and those above
    // kMaxIndex are ignored.
    void addOutlet(KAOutlet* outlet, int index);
    void addOutputDial(KAWidget* dial, int index);
    int getInputCount() const { return inputCount_; }
    int getOutputCount() const { return outputCount_; }
    KAOutlet* getOutlet(int index) const;
    KAWidget* getOutputDial(int index) const;

    // A new cord at the top of the stack; empty (with a message) for an input beyond the count.
    CordPtr addPatchCord(int inputIndex, int outputIndex);
    void setCordsFromMatrix(const KASignal& m);
    void getMatrixFromCords(KASignal& m) const;
    // Stores m as the "matrix" property and sends it to the listeners as "change_property".
    void sendMatrixChange(const KASignal& m);
    // Moves a cord's ends; sends the matrix when an index changed. True when both ends are
    // connected and no other cord joins the same pair.
    bool setCordEndpoints(const CordPtr& cord, int inputIndex, int outputIndex);

    // An overlay text in the middle of the patcher, fading over fadeSeconds (0: it stays).
    void showMessage(const juce::String& text, const juce::Colour& colour, float fadeSeconds);
    const juce::String& getMessageText() const { return messageText_; }
    float getMessageAlpha() const { return messageAlpha_; }
    const juce::Image& getMessageImage() const { return messageImage_; }

    void resetHighlights();
    void deleteSelectedCords();
    void setCordSelected(const CordPtr& cord, bool selected);

    // Read access for displays and tests.
    const std::list<CordPtr>& getCords() const { return cords_; }
    const std::list<HandlePtr>& getHandles() const { return handles_; }
    const KASignal& getMatrix() const { return matrix_; }
    int getMouseMode() const { return mouseMode_; }
    const std::list<CordPtr>& getDraggedCords() const { return draggedCords_; }
    const CordPtr& getNewCord() const { return newCord_; }

    // The point where cords meet a widget, in patcher coordinates.
    Vec2 getConnectionPoint(const KAWidget* widget) const;
    // The index of the port or enabled dial under a point in the parent's coordinates, or 0.
    int outletAt(const Vec2& p) const;
    int outputDialAt(const Vec2& p) const;
    void updateCordGeometry(KAPatchCord& cord);
    void updateAllCordGeometry();

    // --- juce::Component ---
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override {}
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }
    bool keyStateChanged(bool isKeyDown) override;
    void colourChanged() override { lookAndFeelChanged(); }

    // --- KAWidget ---
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

    // --- KAOutlet::Listener ---
    void handleOutletMouseDrag(KAOutlet* port, int x, int y) override;
    void handleOutletMouseDown(KAOutlet* port, int x, int y) override;
    void handleOutletMouseUp(KAOutlet* port, int x, int y) override;

    // --- juce::Timer: fades the message ---
    void timerCallback() override;

private:
    struct DialSlot
    {
        juce::Component::SafePointer<juce::Component> component;
        KAWidget* widget = nullptr;
    };

    void updateHandles(const CordPtr& cord);
    HandlePtr findOrAddHandle(const CordPtr& cord, int end);
    HandlePtr addHandle(const CordPtr& cord, int end);
    void removeHandles(const CordPtr& cord, int end);
    void renderMessageImage();
    // Ends every drag in progress without touching the cords (a new matrix replaced them).
    void cancelDrags();
    void removeCord(const CordPtr& cord);
    void moveToFront(const CordPtr& cord);
    // The grid unit in whole pixels, from the editor's look-and-feel when there is one.
    int rootGridUnit() const;
    // A widget's component bounds in the coordinates of the patcher's parent.
    juce::Rectangle<int> boundsInParent(const juce::Component* c) const;
    void setDialHighlight(int index, bool on, const juce::Colour* colour);
    // 1 when a cord into the dial ends in an arrowhead (also for no dial: a free end).
    static int arrowFlagFor(const KAWidget* dial);

    int inputCount_ = 0;
    int outputCount_ = 0;
    KASignal matrix_{0, 1, 1};
    std::vector<juce::Component::SafePointer<KAOutlet>> outlets_;
    std::vector<DialSlot> dials_;
    std::map<KAOutlet*, int> outletIndices_;
    std::list<CordPtr> cords_;
    std::list<CordPtr> draggedCords_;
    std::list<HandlePtr> handles_;
    int mouseMode_ = 0;
    Vec2 mouseDownPosition_;
    Vec2 mousePosition_;
    HandlePtr grabbedHandle_;
    int grabbedEnd_ = 0;
    CordPtr newCord_;
    int outputUnderMouse_ = 0;
    // Counts cancelled drags, so that a loop over dragged cords notices a cancel made by one of
    // the listeners it calls.
    int dragGeneration_ = 0;
    bool outletDragCancelled_ = false;

    juce::String messageText_;
    juce::Colour messageColour_;
    juce::Image messageImage_;
    float messageAlpha_ = 0.0f;
    float fadeTimeLeft_ = 0.0f;
    float fadeTotal_ = 0.0f;
};
