// Progress channels: one per call of a command with progress, delivering messages in order.

let nextChannelId = 1;

export class ProgressChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;

  constructor(onmessage?: ((message: T) => void) | null) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? null;
  }

  /** Called by the bridge for each message, in the order the back end sent them. */
  deliver(message: T): void {
    this.onmessage?.(message);
  }

  /** The form the channel takes in a serialised argument object. */
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}
