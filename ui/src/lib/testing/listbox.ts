// The page's list box driven as a person drives it: its button opens the list, a click on a choice
// takes it. The list renders on the next turn, so each step waits for one.
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

function button(field: Element | null): HTMLButtonElement {
  if (!(field instanceof HTMLButtonElement) || field.getAttribute('aria-haspopup') !== 'listbox') {
    throw new Error(`not a list box: ${field?.outerHTML ?? 'nothing'}`);
  }
  return field;
}

/** Opens the list box and clicks the choice with `value`. */
export async function chooseOption(field: Element | null, value: string): Promise<void> {
  const opener = button(field);
  opener.click();
  await turn();
  const option = [...document.querySelectorAll<HTMLElement>('[role="listbox"] [role="option"]')].find((o) => o.dataset.value === value);
  if (!option) throw new Error(`no choice "${value}" in the list`);
  option.click();
  await turn();
}

/** The labels the list box offers, in order; the list is closed again with Escape. */
export async function optionLabels(field: Element | null): Promise<string[]> {
  const opener = button(field);
  opener.click();
  await turn();
  const list = document.querySelector<HTMLElement>('[role="listbox"]')!;
  const labels = [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim() ?? '');
  list.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  await turn();
  return labels;
}

/** The value the list box holds. */
export const chosenValue = (field: Element | null): string | undefined => button(field).dataset.value;
