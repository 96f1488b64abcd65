// What the page asks right after a sign-in, answered: the time zone question and the collision of two
// running timers. Each case reloads the page and signs in again.

/** The cases in their order; `ctx` is the run's shared context (see writes.mjs). */
export function signInCases(ctx) {
  const { page, invoke, confirmBox, button, signIn, closeSettings, user, timer, entry, me } = ctx;
  return [
    {
      name: "zone question: an account in UTC takes the computer's zone",
      act: async () => {
        const stored = await me();
        await invoke('update_profile', { userId: user.id, login: stored.login, fullName: stored.full_name, email: stored.email, timezone: 'UTC' });
        await closeSettings();
        await page.reload();
        await signIn();
        await button(confirmBox, `Use ${process.env.TZ}`).click();
        await confirmBox.waitFor({ state: 'detached' });
      },
      stored: async () => (await me())?.timezone === process.env.TZ,
    },
    {
      name: 'collision dialog: the timer not kept ends, the one kept runs on',
      act: async () => {
        // Two timers running at once, as two devices leave them (a start would end the other).
        const twins = ['Twin kept', 'Twin ended'];
        for (const task of twins) {
          await invoke('start_timer', timer(task));
          await invoke('stop_timer', { userId: user.id });
        }
        for (const task of twins) await invoke('update_time_entry', { entry: { ...(await entry(task)), end_time: null, is_running: true } });
        await closeSettings();
        await page.reload();
        await signIn();
        const dialog = page.locator('.th-collision [role="alertdialog"]');
        await button(dialog.locator('.th-collision-card', { hasText: 'Twin kept' }), 'Continue this one').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const [kept, ended] = [await entry('Twin kept'), await entry('Twin ended')];
        return kept?.is_running === true && ended?.is_running === false && Boolean(ended.end_time);
      },
    },
  ];
}
