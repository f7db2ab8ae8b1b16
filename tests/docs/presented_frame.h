#pragma once
// A page's game run in this process frame by frame as the frame loop runs
// it (Application::update_frame: window, input, update, render, present),
// but with a fixed time step handed to the script in place of the measured
// one, so that what moves stands at the same pose on every run. The frame
// asked for is read back at the end of its render, once the render thread
// has drawn it and just before the frame loop presents it (the present
// hands the back buffer on and clears it for the next frame): the picture
// is the frame a player sees, one pose of everything that moves.
//
// Main thread only; one game at a time (the factory the application is
// given takes no context, so the step and the frame to read are held here).
//
//   start(built, width, height, &test::make_fixed_step_game);
//   std::vector<std::uint8_t> image;
//   bool read = test::run_presented_frames(*app, 0.1f, 10, width, height, image);

#include <cstdint>
#include <vector>

#include "application/application.h"
#include "render/lit_cube.h"
#include "render/render_interface.h"
#include "script/my_game.h"

namespace torven::test {

// What the running game is asked and has done.
struct FixedStepRun {
    f32 step = 0;
    int frame = 0;       // the frames rendered so far
    int read_frame = 0;  // the frame to read (1 is the first), 0 for none
    u32 width = 0, height = 0;
    std::vector<std::uint8_t>* image = nullptr;
    bool read = false;
};

// The game layer of vantor given a fixed step, which reads the back buffer
// of one frame.
class FixedStepGame final : public Game {
public:
    static inline FixedStepRun run;

    explicit FixedStepGame(Application* application)
        : application_(application), game_(static_cast<MyGame*>(make_my_game(application))) {}
    ~FixedStepGame() override { application_->delete_object(game_); }

    void init() override { game_->init(); }
    void update(f32) override { game_->update(run.step); }
    void render() override {
        game_->render();
        if (++run.frame == run.read_frame && run.image)
            run.read = read_back_buffer();
    }
    void on_script_error() override { game_->on_script_error(); }
    void reload(const Id64& type, const Id64& name) override { game_->reload(type, name); }
    void console_command(ConfigTree& command) override { game_->console_command(command); }

private:
    bool read_back_buffer() {
        auto* device = dynamic_cast<D3DRenderDevice*>(&application_->render_interface()->device());
        if (!device || !device->d3d_device())
            return false;
        application_->render_interface()->wait_until_idle();
        return read_back_buffer_on_render_thread(*application_->thread_pool(),
                                                 application_->render_interface()->render_thread_id(), *device, 0,
                                                 run.width, run.height, *run.image);
    }

    Application* application_;
    MyGame* game_;
};

inline Game* make_fixed_step_game(Application* application) {
    FixedStepGame::run = {};
    return application->make_new<FixedStepGame>(application);
}

// Runs frames frames of the application's game (made by
// make_fixed_step_game) through the frame loop, each stepped by step
// seconds, and reads the last one as width x height RGBA pixels into image
// before it is presented; false when the game quit early or the frame could
// not be read.
inline bool run_presented_frames(Application& application, f32 step, int frames, u32 width, u32 height,
                                 std::vector<std::uint8_t>& image) {
    FixedStepRun& run = FixedStepGame::run;
    run.step = step;
    run.read_frame = run.frame + frames;
    run.width = width;
    run.height = height;
    run.image = &image;
    run.read = false;
    for (int i = 0; i < frames; ++i)
        if (!application.update_frame())
            return false;
    application.render_interface()->wait_until_idle();
    run.image = nullptr;
    return run.read;
}

}  // namespace torven::test
