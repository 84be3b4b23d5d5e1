unit greeting;

interface

function GreetingText(const Name: string): string;

implementation

function GreetingText(const Name: string): string;
begin
  Result := 'Hello from ' + Undefined;
end;

end.
