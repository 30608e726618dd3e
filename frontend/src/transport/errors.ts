// The one error type of the front-end: every failure, whatever its origin, becomes a FrontendError
// that carries a UserError document unchanged.

export interface UserErrorDocument {
  category: string;
  message: string;
  next_steps: string;
  diagnostics: string;
  [key: string]: unknown;
}

export const SERVICE_NEXT_STEPS =
  "Retry after checking local access. Your draft and saved metadata are retained.";

export class FrontendError extends Error {
  readonly data: UserErrorDocument;

  constructor(data: UserErrorDocument) {
    super(typeof data.message === "string" ? data.message : String(data.message));
    this.name = "FrontendError";
    this.data = data;
  }

  get text(): string {
    return `${this.data.message} ${this.data.next_steps}`;
  }
}

function is_error_document(value: unknown): value is UserErrorDocument {
  return typeof value === "object" && value !== null && "category" in value && "message" in value;
}

export function normalize_error(failure: unknown): FrontendError {
  if (failure instanceof FrontendError) return failure;
  if (is_error_document(failure)) return new FrontendError(failure);
  const message = failure instanceof Error ? failure.message : String(failure);
  return new FrontendError({
    category: "service_unavailable",
    message,
    next_steps: SERVICE_NEXT_STEPS,
    diagnostics: "",
  });
}

// The one-line text of an error, as banners, toasts and the inspector show it.
export function error_text(failure: unknown): string {
  if (failure instanceof FrontendError) return failure.text;
  if (failure instanceof Error) return `Error: ${failure.message}`;
  return `Error: ${String(failure)}`;
}
