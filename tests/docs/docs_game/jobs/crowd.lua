-- The job script of the Game examples of docs/script_reference.md: runs in
-- every job thread's state (Game.job_thread_require).
function animate_crowd(unit)
    if unit then
        Unit.set_data(unit, "animated", true)
    end
end
